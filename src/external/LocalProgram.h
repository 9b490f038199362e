#pragma once
// Host command 6: start a local program, or the updater when it is missing or its CRC-32
// differs. UI thread (the message boxes are modal).

#include <QString>
#include <cstdint>

class CPacket;

namespace LocalProgram {
// Folders a page names with PATH "SYS" and "WIN": the system's program folder and the
// system's own library tree (home of its internal helper programs).
inline constexpr const char* kSystemFolder = "/usr/bin";
inline constexpr const char* kWindowsFolder = "/usr/lib";
inline constexpr const char* kDefaultUpdater = "PVU.exe";

// The folder PATH names ("" = the client's folder; "SYS", "WIN" exact, case-sensitive).
QString FolderFor(const QString& pathTag, const QString& moduleDir);
}

int RunLocalProgram(const CPacket& packet);   // 1 start requested, 0 updater or pkexec missing
// Through pkexec; returns at once. A refusal shows its error box later, when pkexec ends.
int RunElevated(const QString& file, const QString& parameters);
// 0 on success, else errno of opening (EISDIR/EINVAL for what is no regular file); crc gets 0
// when the file cannot be read.
int ComputeFileCrc32(const QString& path, uint32_t& crc);
