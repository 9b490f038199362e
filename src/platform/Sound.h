#pragma once
// The alert sound: a short WAV in the program's resources, played asynchronously.
// A machine without audio stays silent without error.
namespace Sound {
void PlayAlert();
int PlayCountForTests();   // how many times PlayAlert was asked
}
