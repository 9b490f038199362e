/*
 * Keeps a running byte total beside the queue, so the bound is checked without walking the
 * packets; nothing here locks, so the caller must guard queue and total together.
 */
#include "windows/PageQueue.h"

namespace PageQueue {

qint64 Bytes(const CPacket& packet) { return qint64(packet.GetText().size()) * qint64(sizeof(QChar)); }

size_t PushBounded(Queue& queue, qint64& bytes, std::unique_ptr<CPacket> packet) {
    if (!packet)
        return 0;
    bytes += Bytes(*packet);
    queue.push_back(std::move(packet));
    size_t dropped = 0;
    // The size test spares the newest packet even when it alone exceeds kMaxBytes.
    while (queue.size() > 1 && (queue.size() > kMaxPackets || bytes > kMaxBytes)) {
        PopFront(queue, bytes);
        ++dropped;
    }
    return dropped;
}

std::unique_ptr<CPacket> PopFront(Queue& queue, qint64& bytes) {
    if (queue.empty())
        return nullptr;
    std::unique_ptr<CPacket> packet = std::move(queue.front());
    queue.pop_front();
    bytes -= packet ? Bytes(*packet) : 0;
    if (queue.empty())
        bytes = 0;
    return packet;
}

}  // namespace PageQueue
