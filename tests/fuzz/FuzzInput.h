#pragma once
// Reads a fuzzer's input as a sequence of choices, numbers and strings. Running out of input
// yields zeros and empty strings, so every input is a valid (if short) program.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_pos >= m_size; }
    size_t remaining() const { return m_size - m_pos; }

    uint8_t Byte() { return empty() ? 0 : m_data[m_pos++]; }
    unsigned Choice(unsigned n) { return n ? Byte() % n : 0; }

    int Int() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return static_cast<int>(v);
    }

    // A length byte, then that many bytes.
    QByteArray Bytes() {
        const size_t n = Byte();
        return Take(n);
    }
    QByteArray Rest() { return Take(remaining()); }

    // Text in one of three readings of the bytes, so lone surrogates and any UTF-16 appear.
    QString Text() {
        const unsigned how = Choice(3);
        const QByteArray b = Bytes();
        switch (how) {
        case 0: return QString::fromUtf8(b);
        case 1: return QString::fromLatin1(b);
        default: return QString(reinterpret_cast<const QChar*>(b.constData()), b.size() / 2);
        }
    }

    // Mostly a tag the program really uses, sometimes arbitrary text.
    QString Tag() {
        static const char* const kTags[] = {"GBN", "CMD", "URI", "STARTUP", "PKT", "T", "MSG", "SEC",
                                            "NTH", "SE7T", "NTHS", "", "G", "BN", "GBN>", "/PKT"};
        const unsigned pick = Choice(20);
        if (pick < sizeof(kTags) / sizeof(kTags[0])) return QString::fromLatin1(kTags[pick]);
        return Text();
    }

private:
    QByteArray Take(size_t n) {
        if (n > remaining()) n = remaining();
        QByteArray out(reinterpret_cast<const char*>(m_data + m_pos), static_cast<qsizetype>(n));
        m_pos += n;
        return out;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A broken invariant is a crash the fuzzer records, with the reason on stderr.
#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond);     \
            abort();                                                                         \
        }                                                                                    \
    } while (0)
