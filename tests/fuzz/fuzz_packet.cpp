// Packet text and tags from the input through every packet operation, in an order the input
// chooses, checking after each step what must hold whatever the text, and that the fast
// operations give exactly what the plain ones of PacketReference.h give on a shadow copy.

#include "FuzzInput.h"
#include "PacketChecks.h"
#include "PacketReference.h"
#include "core/Packet.h"

#include <memory>

namespace {

// Packets can be neither copied nor moved; this holds one made by a factory function.
struct Held {
    // The result of make() initialises packet in place, so no copy or move constructor is needed.
    template <class F>
    explicit Held(F make) : packet(make()) {}
    CPacket packet;
};

QString Element(const QString& tag, const QString& value) {
    return QLatin1Char('<') + tag + QLatin1Char('>') + value + QStringLiteral("</") + tag + QLatin1Char('>');
}

// Tags and values the format can carry without its plain searches mistaking one mark for
// another.
bool PlainTag(const QString& tag) {
    // A slash is refused because the opening mark of a tag named /A reads the same as the closing
    // mark of A.
    return !tag.isEmpty() && !tag.contains(QLatin1Char('<')) && !tag.contains(QLatin1Char('>')) &&
           !tag.contains(QLatin1Char('/'));
}
bool PlainValue(const QString& v) { return !v.contains(QLatin1Char('<')) && !v.contains(QLatin1Char('>')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    std::unique_ptr<Held> held;
    switch (in.Choice(5)) {
    case 0: held = std::make_unique<Held>([] { return CPacket(); }); break;
    case 1: {
        const int gbn = in.Int();
        held = std::make_unique<Held>([gbn] { return CPacket(gbn); });
        break;
    }
    case 2: {
        const QString text = in.Text();
        held = std::make_unique<Held>([&text] { return CPacket(text); });
        // Only the text constructor is held to this; fuzz_bytes.cpp expects FromUtf8 to keep a
        // percent sign as it came.
        FUZZ_CHECK(!held->packet.GetText().contains(QLatin1Char('%')));
        break;
    }
    case 3: {
        const QByteArray b = in.Bytes();
        held = std::make_unique<Held>([&b] { return CPacket::FromAnsi(b.constData(), b.size()); });
        break;
    }
    default: {
        const QByteArray b = in.Bytes();
        held = std::make_unique<Held>([&b] { return CPacket::FromUtf8(b.constData(), b.size()); });
        break;
    }
    }
    CPacket* const packet = &held->packet;
    // Taken from the packet itself, so the comparison with the plain operations covers what
    // happens after construction, not construction.
    QString shadow = packet->GetText();

    for (int step = 0; step < 32 && !in.empty(); ++step) {
        const QString before = packet->GetText();
        FUZZ_CHECK(before == shadow);
        // Drawn before the operation is chosen, even for operations that ignore it; moving this
        // draw would change what an existing input does.
        const QString tag = in.Tag();
        switch (in.Choice(12)) {
        case 0: {
            const QString def = in.Text();
            const QString v = packet->GetValue(tag, def);
            FUZZ_CHECK(v == reference::GetValue(shadow, tag, def));
            // Judged from the text alone, so it would catch a mistake shared by the fast and plain
            // versions.
            if (!before.contains(QLatin1Char('<') + tag + QLatin1Char('>'))) FUZZ_CHECK(v == def);
            break;
        }
        case 1: {
            const int def = in.Int();
            // There is no plain GetInt to compare with, so only the fallback for an absent opening
            // mark is checked.
            const int v = packet->GetInt(tag, def);
            if (!before.contains(QLatin1Char('<') + tag + QLatin1Char('>'))) FUZZ_CHECK(v == def);
            break;
        }
        case 2: {
            const QString value = in.Text();
            packet->AddValue(tag, value);
            reference::AddValue(shadow, tag, value);
            if (!before.contains(QStringLiteral("</PKT>"))) FUZZ_CHECK(packet->GetText() == before);
            else FUZZ_CHECK(packet->GetText().size() == before.size() + Element(tag, value).size());
            break;
        }
        case 3: {
            // Read before the removal, since RemoveTag deletes the element holding this first
            // value.
            const QString value = packet->GetValue(tag, QString());
            const QString element = Element(tag, value);
            packet->RemoveTag(tag);
            reference::RemoveTag(shadow, tag);
            const QString after = packet->GetText();
            const qsizetype removed = before.size() - after.size();
            // Whole copies go or nothing does: A holding 1 makes an 8-character element, so two
            // copies take 16. An element has at least 5 characters even with an empty tag and
            // value, so the remainder never divides by zero.
            FUZZ_CHECK(removed >= 0 && removed % element.size() == 0);
            FUZZ_CHECK((removed > 0) == before.contains(element));
            if (PlainTag(tag) && PlainValue(value))
                FUZZ_CHECK(!after.contains(element));
            break;
        }
        case 4: {
            const QString value = in.Text();
            packet->SetValue(tag, value);
            reference::SetValue(shadow, tag, value);
            const QString after = packet->GetText();
            // The value is sure to read back only when the new element is the sole one: a leftover
            // A with another value would be found first, and without a closing PKT mark nothing
            // was added.
            if (PlainTag(tag) && PlainValue(value) && after.count(QLatin1Char('<') + tag + QLatin1Char('>')) == 1 &&
                after.count(QStringLiteral("</") + tag + QLatin1Char('>')) == 1 && after.contains(Element(tag, value)))
                FUZZ_CHECK(packet->GetValue(tag, QStringLiteral("-")) == value);
            break;
        }
        case 5: {
            const int value = in.Int();
            packet->SetInt(tag, value);
            reference::SetValue(shadow, tag, QString::number(value));
            const QString after = packet->GetText();
            // The default passed below always differs from value (8 when value is 7, otherwise 7),
            // so a read that fell back to it cannot pass.
            if (PlainTag(tag) && after.count(QLatin1Char('<') + tag + QLatin1Char('>')) == 1 &&
                after.count(QStringLiteral("</") + tag + QLatin1Char('>')) == 1 &&
                after.contains(Element(tag, QString::number(value))))
                FUZZ_CHECK(packet->GetInt(tag, value == 7 ? 8 : 7) == value);
            break;
        }
        case 6: {
            const QString text = in.Text();
            CPacket source(text);
            packet->CopyStartup(source);
            // Contains looks for the bare word, not the mark, so a source with the word but no
            // STARTUP element sets an empty value.
            if (source.Contains(QStringLiteral("STARTUP")))
                reference::SetValue(shadow, QStringLiteral("STARTUP"),
                                    reference::GetValue(source.GetText(), QStringLiteral("STARTUP"), QString()));
            if (!source.Contains(QStringLiteral("STARTUP"))) FUZZ_CHECK(packet->GetText() == before);
            break;
        }
        case 7: {
            const QString text = in.Text();
            FUZZ_CHECK(packet->Contains(text) == before.contains(text));
            break;
        }
        case 8:
            FUZZ_CHECK(packet->GetScriptText() == reference::ScriptText(shadow));
            fuzzcheck::ScriptText(*packet);
            break;
        case 9:
            FUZZ_CHECK(packet->ToAnsi() == reference::ToAnsi(shadow));
            fuzzcheck::Ansi(*packet);
            break;
        case 10: {
            const QString text = in.Text();
            packet->SetText(text);
            // SetText turns each percent sign into U+FF05, while values given to AddValue and
            // SetValue keep theirs.
            QString want = text;
            want.replace(QLatin1Char('%'), QChar(0xFF05));
            FUZZ_CHECK(packet->GetText() == want);
            shadow = want;
            break;
        }
        default: {
            const int value = in.Int();
            packet->AddInt(tag, value);
            reference::AddValue(shadow, tag, QString::number(value));
            break;
        }
        }
        // Checked after every step, so a difference shows at the operation that caused it, and the
        // reading operations are seen to leave the text alone.
        FUZZ_CHECK(packet->GetText() == shadow);
    }
    // Run for every input, as the steps may never have chosen the two conversions.
    FUZZ_CHECK(packet->GetScriptText() == reference::ScriptText(shadow));
    FUZZ_CHECK(packet->ToAnsi() == reference::ToAnsi(shadow));
    fuzzcheck::ScriptText(*packet);
    fuzzcheck::Ansi(*packet);
    return 0;
}
