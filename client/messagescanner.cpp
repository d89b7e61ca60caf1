#include "messagescanner.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

namespace {

// The first piece of a pass is small, and each later one at least doubles
// what the pass has handed the reader: a small message costs a piece or two,
// a large one a number that grows with the logarithm of its size, and a pass
// that the reader decides early (malformed input) costs little more than the
// bytes it read. Decoding far ahead for each message would make a segment
// full of messages quadratic.
constexpr int kFirstChunk = 64;
// Pieces stop growing here: the reader keeps its own copies of what it has
// not read yet.
constexpr int kMaxChunk = 64 * 1024;
// Forward searches look at this many bytes at a time for either character,
// so that finding a near one never costs a search for a far one.
constexpr int kSearchBlock = 1024;

constexpr char16_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Markup goes on after "<" with a name, "/", "!" or "?". After one of these
// the reader fails, but only once it has read a few bytes further; deciding
// at once keeps a long run of "<" cheap.
bool cannotFollowLessThan(unsigned char c) {
    switch (c) {
        case '<':
        case '>':
        case '=':
        case '"':
        case '\'':
        case '&':
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            return true;
        default:
            return c >= '0' && c <= '9';
    }
}

}  // namespace

MessageScanner::MessageScanner() = default;
MessageScanner::~MessageScanner() = default;

void MessageScanner::setRememberMalformed(bool on) {
    rememberMalformed = on;
    if (!on) doomed.clear();
    doomedCursor = 0;
}

void MessageScanner::reset() {
    // The reader is kept and cleared: setting one up costs more than framing
    // a small message. A pass that dropped its bytes unread never used it.
    // Clearing keeps the entities of a document type declaration and the
    // namespace declarations of elements left open, so a reader that may
    // have read either is replaced: each pass starts afresh.
    if (readerKeepsDeclarations)
        reader.reset();
    else if (reader && readerUsed)
        reader->clear();
    readerUsed = false;
    readerKeepsDeclarations = false;
    active = false;
    anchors.clear();
    decodedUnits = 0;
    decodedBytes = 0;
    searchedTo = 0;
    depth = 0;
    name.clear();
    begin = 0;
    startTagEnd = 0;
    lastTokenEndUnit = 0;
    contextFree = true;
    openTags.clear();
    declared.clear();
    declaring.clear();
    doomedCursor = 0;
}

void MessageScanner::rebase(int removed) {
    windowStart -= removed;
    removedBefore += removed;
    if (firstNul >= 0 && firstNul < removed) {
        firstNul = -1;  // gone with the removed bytes; search again
        nulSearchedTo = 0;
    } else {
        if (firstNul >= 0) firstNul -= removed;
        nulSearchedTo = std::max(0, nulSearchedTo - removed);
    }
}

// Positions asked for are at a "<" or just after a ">", where the last
// anchor before them gives the byte exactly.
int MessageScanner::byteOf(qint64 unit) const {
    if (unit <= 0) return 0;
    if (unit >= decodedUnits) return decodedBytes;
    auto after =
        std::upper_bound(anchors.begin(), anchors.end(), unit, [](qint64 u, const Anchor& a) { return u < a.unit; });
    if (after == anchors.begin()) return static_cast<int>(unit);
    const Anchor& a = *(after - 1);
    return std::min(decodedBytes, a.byte + static_cast<int>(unit - a.unit));
}

// Hands the reader the next bytes of the window, decoded as UTF-8.
//
// The reader is only ever paused just after a ">" or just before a "<" (or
// at a NUL, after which nothing can follow). That is between two pieces of
// markup, or inside a comment, CDATA section or processing instruction, or
// after a ">" in an attribute value: places where the reader takes up again
// where it stopped. It never stops inside a multi-byte character or a name,
// so whether a message is taken or found malformed does not depend on how
// TCP cut the stream into reads (the fuzzer checks this).
//
// Invalid sequences become U+FFFD (one per maximal invalid subpart). The
// position map holds an anchor after each run of characters whose UTF-8
// bytes outnumber their UTF-16 units; ASCII text costs it nothing.
bool MessageScanner::feedMore(const char* base, int limit, bool final) {
    int pos = decodedBytes;
    if (pos >= limit) return false;
    const int grow = std::min(std::max(kFirstChunk, pos), kMaxChunk);
    const int target = pos + std::min(grow, limit - pos);
    // Bytes before `from` are known to hold no place to pause.
    const int from = std::max(pos, searchedTo);
    int chunkEnd = -1;
    // The last place to pause at or before the target...
    for (int i = target - 1; i >= from; --i) {
        ++workDone;
        if (base[i] == '>') {
            chunkEnd = i + 1;
            break;
        }
        if (base[i] == '<' && i > pos) {
            chunkEnd = i;
            break;
        }
    }
    // ...failing that, the first one after it.
    for (int at = std::max(from, target); chunkEnd < 0 && at < limit; at += kSearchBlock) {
        const int blockEnd = std::min(limit, at + kSearchBlock);
        const auto* gt = static_cast<const char*>(std::memchr(base + at, '>', static_cast<size_t>(blockEnd - at)));
        const int ltEnd = gt ? static_cast<int>(gt - base) : blockEnd;
        const auto* lt = static_cast<const char*>(std::memchr(base + at, '<', static_cast<size_t>(ltEnd - at)));
        if (lt)
            chunkEnd = static_cast<int>(lt - base);
        else if (gt)
            chunkEnd = static_cast<int>(gt - base) + 1;
        workDone += (gt ? static_cast<int>(gt - base) + 1 : blockEnd) - at;
        workDone += (lt ? static_cast<int>(lt - base) + 1 : ltEnd) - at;
    }
    if (chunkEnd < 0) {
        searchedTo = limit;
        if (!final) return false;  // the piece is not complete yet
        chunkEnd = limit;
    }

    const auto* bytes = reinterpret_cast<const unsigned char*>(base);
    QString chunk;
    chunk.reserve(chunkEnd - pos);
    workDone += chunkEnd - pos;
    int units = decodedUnits;
    bool shifted = false;  // the bytes since the last anchor are not one per unit
    while (pos < chunkEnd) {
        const int start = pos;
        const unsigned char c = bytes[pos];
        if (shifted && c < 0x80) {
            anchors.push_back(Anchor{units, start});
            shifted = false;
        }
        char32_t cp = 0;
        int need = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            need = 2;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            need = 3;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            need = -1;
        }
        ++pos;
        // What the reader may keep across clear(): a piece never ends inside
        // "<!D" or "xmlns", so either is whole within one piece.
        if ((c == '<' && chunkEnd - pos >= 2 && bytes[pos] == '!' && bytes[pos + 1] == 'D') ||
            (c == 'x' && chunkEnd - pos >= 4 && std::memcmp(bytes + pos, "mlns", 4) == 0))
            readerKeepsDeclarations = true;
        bool valid = need >= 0;
        // A piece ends at "<", after ">" or at the end of what can ever
        // come, so a sequence cut off by its end is invalid, not incomplete.
        for (int i = 0; valid && i < need; ++i) {
            const unsigned char d = pos < chunkEnd ? bytes[pos] : 0;
            if (i == 0 ? (d < lo || d > hi) : !isContinuation(d)) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (d & 0x3F);
            ++pos;
        }
        if (!valid) cp = kReplacement;
        // The reader drops U+FEFF as a byte-order mark when a piece begins
        // with it, and its positions would then be one short. U+FEFE reads
        // the same in every place of a document and is never dropped.
        if (cp == 0xFEFF) cp = 0xFEFE;
        if (cp >= 0x10000) {
            chunk += QChar(QChar::highSurrogate(cp));
            chunk += QChar(QChar::lowSurrogate(cp));
            units += 2;
            shifted = shifted || pos - start != 2;
        } else {
            chunk += QChar(static_cast<char16_t>(cp));
            units += 1;
            shifted = shifted || pos - start != 1;
        }
    }
    if (shifted) anchors.push_back(Anchor{units, pos});
    decodedUnits = units;
    decodedBytes = pos;
    searchedTo = pos;
    readerUsed = true;
    reader->addData(chunk);
    return true;
}

MessageScanner::Result MessageScanner::malformed(const char* base, int available) const {
    // Nothing at the head can be framed any more. Drop up to the next "<"
    // so that one broken message does not stall every message after it.
    Result r;
    r.outcome = Outcome::Malformed;
    const void* lt = available > 1 ? std::memchr(base + 1, '<', static_cast<size_t>(available - 1)) : nullptr;
    r.consumed = lt ? static_cast<int>(static_cast<const char*>(lt) - base) : available;
    return r;
}

MessageScanner::Result MessageScanner::element(const char* base, int available, int end) {
    Result r;
    r.outcome = Outcome::Element;
    r.name = name;
    r.begin = begin;
    r.startTagEnd = startTagEnd;
    r.end = end;
    r.consumed = end;
    const bool sane = r.begin < r.startTagEnd && r.startTagEnd <= r.end && r.end <= available && base[r.begin] == '<' &&
                      base[r.startTagEnd - 1] == '>' && base[r.end - 1] == '>';
    if (!sane) r = malformed(base, available);
    reset();
    return r;
}

MessageScanner::Result MessageScanner::failed(const char* base, int available, const QStringList* condition) {
    Result r = malformed(base, available);
    workDone += r.consumed;
    if (condition && contextFree && rememberMalformed && !openTags.empty()) rememberDoomed(*condition);
    reset();
    return r;
}

// A reader that began elsewhere meets the same error at the same bytes,
// unless the error is about a namespace prefix: that one may be declared
// for a reader that began inside what this one took for a comment. The
// prefixes are those in the tag the reader failed on (an end tag fails
// against the elements open, whatever their prefixes mean).
QStringList MessageScanner::errorPrefixes(const char* base) {
    const int from = byteOf(lastTokenEndUnit);
    int to = std::min(decodedBytes, byteOf(reader->characterOffset()));
    while (to < decodedBytes && (to <= from || base[to - 1] != '>')) ++to;
    workDone += to - from;
    QStringList prefixes;
    if (to - from >= 2 && base[from] == '<' && base[from + 1] == '/') return prefixes;
    for (int i = from; i < to; ++i) {
        if (base[i] != ':') continue;
        int at = i;
        while (at > from &&
               (std::isalnum(static_cast<unsigned char>(base[at - 1])) || base[at - 1] == '_' || base[at - 1] == '-' ||
                base[at - 1] == '.' || static_cast<unsigned char>(base[at - 1]) >= 0x80))
            --at;
        // Spelt as the reader was given it (see feedMore).
        const QString prefix = QString::fromUtf8(base + at, i - at).replace(QChar(0xFEFF), QChar(0xFEFE));
        if (!prefixes.contains(prefix)) prefixes.append(prefix);
    }
    return prefixes;
}

const MessageScanner::Doomed* MessageScanner::doomedAt(int tagBegin) {
    if (!rememberMalformed) return nullptr;
    const qint64 at = removedBefore + windowStart + tagBegin;
    while (doomedCursor < doomed.size() && doomed[doomedCursor].at < at) ++doomedCursor;
    if (doomedCursor == doomed.size() || doomed[doomedCursor].at != at) return nullptr;
    const Doomed& d = doomed[doomedCursor];
    for (const QString& prefix : d.prefixes)
        if (declared.contains(prefix)) return nullptr;
    return &d;
}

void MessageScanner::rememberDoomed(const QStringList& condition) {
    // The elements still open enclose the error (or the doomed start tag
    // this pass reached): each of them runs into it too.
    const qint64 offset = removedBefore + windowStart;
    const qint64 last = offset + openTags.back();
    // Known ones among them come off the front and go back merged; where a
    // start tag is known twice, the fact without a condition is kept.
    std::vector<Doomed> known;
    while (!doomed.empty() && doomed.front().at <= last) {
        known.push_back(std::move(doomed.front()));
        doomed.pop_front();
    }
    std::vector<Doomed> merged;
    merged.reserve(openTags.size() + known.size());
    auto k = known.begin();
    for (int tag : openTags) {
        const qint64 at = offset + tag;
        for (; k != known.end() && k->at < at; ++k) merged.push_back(std::move(*k));
        if (k != known.end() && k->at == at) {
            merged.push_back(k->prefixes.isEmpty() ? std::move(*k) : Doomed{at, condition});
            ++k;
        } else {
            merged.push_back(Doomed{at, condition});
        }
    }
    for (; k != known.end(); ++k) merged.push_back(std::move(*k));
    for (auto it = merged.rbegin(); it != merged.rend(); ++it) doomed.push_front(std::move(*it));
}

MessageScanner::Result MessageScanner::scan(const QByteArray& data, int start) {
    if (active && start != windowStart) reset();
    if (!active) {
        reset();
        active = true;
        windowStart = start;
        // What is known about bytes that are gone is of no more use.
        const qint64 streamStart = removedBefore + windowStart;
        while (!doomed.empty() && doomed.front().at < streamStart) doomed.pop_front();
    }

    const char* base = data.constData() + windowStart;
    const int available = data.size() - windowStart;
    // The reader sees the bytes up to the first NUL; a NUL cannot occur in
    // XML, so an element that reaches it can never complete. The search
    // result outlives the pass: each byte is searched once, not once per
    // message.
    if (firstNul >= 0 && firstNul < windowStart) {
        firstNul = -1;
        nulSearchedTo = windowStart;
    }
    nulSearchedTo = std::max(nulSearchedTo, windowStart);
    if (firstNul < 0 && nulSearchedTo < data.size()) {
        const void* nul =
            std::memchr(data.constData() + nulSearchedTo, 0, static_cast<size_t>(data.size() - nulSearchedTo));
        workDone += (nul ? static_cast<const char*>(nul) - data.constData() + 1 : data.size()) - nulSearchedTo;
        if (nul) firstNul = static_cast<int>(static_cast<const char*>(nul) - data.constData());
        nulSearchedTo = data.size();
    }
    const int nulAt = firstNul >= 0 ? firstNul - windowStart : -1;
    const int limit = nulAt >= 0 ? nulAt : available;
    const bool final = nulAt >= 0;

    // Only markup can start a message. Anything else (a stray byte-order
    // mark too) is dropped at once: the reader would wait for the next "<"
    // to report it, and what is dropped would then depend on how the bytes
    // were cut into reads.
    if (decodedBytes == 0 && available > 0) {
        const auto first = static_cast<unsigned char>(base[0]);
        if (first == '<') {
            if (available > 1 && cannotFollowLessThan(static_cast<unsigned char>(base[1])))
                return failed(base, available, nullptr);
        } else if (!isSpace(first)) {
            return failed(base, available, nullptr);
        }
    }

    if (!reader) reader = std::make_unique<QXmlStreamReader>();
    for (;;) {
        const QXmlStreamReader::TokenType token = reader->readNext();
        switch (token) {
            case QXmlStreamReader::Invalid:
                if (reader->error() == QXmlStreamReader::PrematureEndOfDocumentError) {
                    if (feedMore(base, limit, final)) continue;
                    // Nothing can follow a NUL: what is open runs into it.
                    if (final && decodedBytes >= limit) {
                        const QStringList none;
                        return failed(base, available, &none);
                    }
                    return Result{};
                }
                {
                    const QStringList condition = errorPrefixes(base);
                    return failed(base, available, &condition);
                }
            case QXmlStreamReader::StartElement: {
                // The reader reports the offset after the whole start tag. A
                // start tag holds exactly one "<" (it cannot occur in an
                // attribute value), so its last "<" before that is the start.
                const int tagEnd = byteOf(reader->characterOffset());
                const void* lt = tagEnd > 0 ? memrchr(base, '<', static_cast<size_t>(tagEnd)) : nullptr;
                if (!lt || tagEnd > available || base[tagEnd - 1] != '>') return failed(base, available, nullptr);
                const int tagBegin = static_cast<int>(static_cast<const char*>(lt) - base);
                workDone += tagEnd - tagBegin;
                if (depth == 0) {
                    name = reader->name().toString();
                    begin = tagBegin;
                    startTagEnd = tagEnd;
                    // Its start tag is the whole message: taken now, not when
                    // (or whether) its end tag comes.
                    if (startTagMessages.contains(name)) return element(base, available, tagEnd);
                }
                if (const Doomed* d = doomedAt(tagBegin)) {
                    const QStringList condition = d->prefixes;
                    return failed(base, available, &condition);
                }
                ++depth;
                if (rememberMalformed) {
                    if (contextFree) openTags.push_back(tagBegin);
                    const QXmlStreamNamespaceDeclarations declarations = reader->namespaceDeclarations();
                    if (!declarations.isEmpty()) {
                        QStringList prefixes;
                        for (const QXmlStreamNamespaceDeclaration& d : declarations) {
                            if (d.prefix().isEmpty()) continue;
                            prefixes.append(d.prefix().toString());
                            ++declared[prefixes.back()];
                        }
                        declaring.emplace_back(depth, prefixes);
                    }
                }
                break;
            }
            case QXmlStreamReader::EndElement:
                if (!openTags.empty()) openTags.pop_back();
                if (!declaring.empty() && declaring.back().first == depth) {
                    for (const QString& prefix : declaring.back().second)
                        if (--declared[prefix] == 0) declared.remove(prefix);
                    declaring.pop_back();
                }
                if (--depth == 0) return element(base, available, byteOf(reader->characterOffset()));
                break;
            case QXmlStreamReader::DTD:
                // The presenter sends none. How the reader takes one depends
                // on how its bytes reach it, and its entities could turn
                // later bytes into markup: it is dropped like any bytes that
                // start no message.
                return failed(base, available, nullptr);
            case QXmlStreamReader::EntityReference:
                // Not expected without a document type declaration; what
                // follows it is not remembered.
                contextFree = false;
                openTags.clear();
                break;
            case QXmlStreamReader::EndDocument:
                // Cannot come before the element has ended; never loop on it.
                return failed(base, available, nullptr);
            default:
                // Declarations, comments, processing instructions and
                // character data carry no message.
                break;
        }
        lastTokenEndUnit = reader->characterOffset();
    }
}
