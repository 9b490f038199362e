#pragma once
// The alert sound: a short WAV in the program's resources, played asynchronously.
// A machine without audio stays silent without error.
namespace Sound {
void PlayAlert();
int PlayCountForTests();   // how many plays the UI thread has handled (asked there or handed over)
}
