#pragma once
// Host command 6: start a local program, or the updater when it is missing or its CRC-32
// differs. UI thread (the message boxes are modal).

#include <QString>
#include <cstdint>

class CPacket;

int RunLocalProgram(const CPacket& packet);   // 1 start requested, 0 updater missing / elevation failed
int RunElevated(const QString& file, const QString& parameters);   // pkexec
// 0 on success, else errno of opening; crc gets 0 when the file cannot be opened.
int ComputeFileCrc32(const QString& path, uint32_t& crc);
