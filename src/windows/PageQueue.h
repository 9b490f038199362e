#pragma once
// The bound of a page's packet queue. A page that does not take its packets (loading for
// ever, or flooded by the broker) must not grow the program without limit: past the bound
// the oldest packets go first.

#include "core/Packet.h"
#include <QtGlobal>
#include <deque>
#include <memory>

namespace PageQueue {

inline constexpr size_t kMaxPackets = 10000;
inline constexpr qint64 kMaxBytes = 32LL * 1024 * 1024;

using Queue = std::deque<std::unique_ptr<CPacket>>;

qint64 Bytes(const CPacket& packet);   // what the packet's text takes (UTF-16)

// Appends the packet, then drops from the front until the queue is within both bounds (the
// packet just added stays). bytes is the running total of the queue. Returns how many went.
size_t PushBounded(Queue& queue, qint64& bytes, std::unique_ptr<CPacket> packet);

// Removes the front packet and keeps bytes in step; nullptr when empty.
std::unique_ptr<CPacket> PopFront(Queue& queue, qint64& bytes);

}  // namespace PageQueue
