// The store's reader against fgets: the same pieces, in the same order, for files whose line
// ends, Ctrl-Z marks and long lines sit where the runtime's text mode and its buffers meet them.
#include "config/TextModeReader.h"
#include "tests/support/ScratchFolderTest.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using Pieces = std::vector<std::string>;

// The longest piece, counted without a terminator and including the LF when one fits. The case
// labels put it at 65,534: a line of 65,533 characters and its LF fill one piece exactly, a line
// of 65,534 leaves its LF as a piece of its own, and 65,535 leaves "x\n".
const size_t kPiece = TextModeReader::kPieceLength;
const size_t kRuntimeBuffer = TextModeReader::kRuntimeBufferSize;

// One input file, as its raw stored bytes. No row holds a NUL, and FgetsPieces depends on that.
struct Case {
    const char* label;
    std::string bytes;
};

// Lines of 99 characters and their LF, then filler, so that the byte at offset lands where asked.
std::string PaddedTo(size_t offset) {
    std::string text;
    // Whole lines go in only while they fit. For offset 250 that gives two lines of 100 bytes,
    // then 50 'b' without a line end, so the result is exactly offset bytes long and whatever is
    // appended starts at that offset.
    while (text.size() + 100 <= offset) {
        text += std::string(99, 'a') + "\n";
    }
    return text + std::string(offset - text.size(), 'b');
}

// Line ends and CRs strewn everywhere, so that every read boundary meets some of them.
std::string LineEndSoup(size_t size) {
    std::string text;
    // The fixed start value makes the same text on every run, so a failure can be repeated.
    uint32_t state = 2024;
    while (text.size() < size) {
        // The unsigned product wraps at 32 bits, which is well defined. The pick below uses bits
        // 16 to 18, since the low bits of such a generator repeat after very few steps.
        state = state * 1103515245u + 12345u;
        static const char* const kPicks[] = {"\r", "\n", "\r\n", "a", "b", "c", "d", "e"};
        // A pick of "\r\n" can take the text one byte past the size asked for.
        text += kPicks[(state >> 16) % 8];
    }
    return text;
}

std::vector<Case> Cases() {
    // The window rounded down to whole runtime buffers. If the window were 10,000 bytes and the
    // buffer 4,096, this would be 8,192. Padding to one byte less makes the CR the last byte
    // before that edge and its LF the first byte after it.
    const size_t firstRead = TextModeReader::kWindowSize - TextModeReader::kWindowSize % kRuntimeBuffer;
    return {
        {"empty file", ""},
        {"CR LF", "[s]\r\nk=v\r\n"},
        {"lone CRs, one at the end", "a\rb\r\n\rc\r"},
        {"CR CR LF", "a\r\r\nb\r\r"},
        {"final line without line end", "a\nlast"},
        {"CR at a runtime buffer edge", std::string(kRuntimeBuffer - 1, 'a') + "\rb\n"},
        {"CR LF across a runtime buffer edge", std::string(kRuntimeBuffer - 1, 'a') + "\r\nb\n"},
        {"CR LF across the reader's first read", PaddedTo(firstRead - 1) + "\r\ntail\r\n"},
        {"CR alone at the reader's first read edge", PaddedTo(firstRead - 1) + "\rtail\r\n"},
        {"line end soup", LineEndSoup(300000)},
        {"Ctrl-Z in the middle",
         "a\r\nb\x1a"
         "c\r\nd\n"},
        {"Ctrl-Z after a CR", "a\r\x1a\nb"},
        {"Ctrl-Z first", "\x1a[s]\nk=v\n"},
        {"Ctrl-Z beyond the first read", PaddedTo(firstRead + 10) + "\x1a"
                                                                    "after\n"},
        {"line of 65,533 characters", std::string(kPiece - 1, 'x') + "\nnext\n"},
        {"line of 65,534 characters", std::string(kPiece, 'x') + "\nnext\n"},
        {"line of 65,535 characters", std::string(kPiece + 1, 'x') + "\nnext\n"},
        {"line of 65,534 characters and CR LF", std::string(kPiece, 'x') + "\r\nnext\r\n"},
        {"line of 200,000 characters", std::string(200000, 'x') + "\r\nnext"},
        {"line of 200,000 characters with a lone CR",
         std::string(100000, 'x') + "\r" + std::string(99999, 'y') + "\r\n"},
    };
}

class TextModeReaderOnDisk : public rallix_test::ScratchFolderTest {
protected:
    TextModeReaderOnDisk() : ScratchFolderTest("rallix-textmode") {}

    std::string Write(const std::string& name, const std::string& bytes) { return WriteBytes(name, bytes); }
};

// What fgets into a buffer of one piece and its terminator hands out, call by call.
Pieces FgetsPieces(const std::string& file) {
    Pieces pieces;
    FILE* stream = std::fopen(file.c_str(), "r");
    EXPECT_NE(nullptr, stream) << file;
    // EXPECT_NE records the failure but carries on, and ASSERT_NE can't be used in a function that
    // returns a value, so the null stream needs its own way out.
    if (stream == nullptr) {
        return pieces;
    }
    std::vector<char> buffer(kPiece + 2);
    // The size passed to fgets counts the terminator, so kPiece + 1 lets it hand out at most
    // kPiece characters per call.
    while (std::fgets(buffer.data(), static_cast<int>(kPiece + 1), stream) != nullptr) {
        // The piece is measured up to its first NUL because fgets reports no length. A NUL in the
        // file would cut it short here, though not in ReaderPieces.
        pieces.emplace_back(buffer.data());
    }
    std::fclose(stream);
    return pieces;
}

// The reader is taken by reference so that callers can still ask it about failure, its error or
// NULs once the pieces have run out.
Pieces ReaderPieces(TextModeReader& reader) {
    Pieces pieces;
    const char* piece = nullptr;
    size_t length = 0;
    while (reader.Next(piece, length)) {
        pieces.emplace_back(piece, length);
    }
    return pieces;
}

Pieces FilePieces(const std::string& file) {
#ifdef _WIN32
    // Binary mode keeps the runtime from translating first. Otherwise the CRs and Ctrl-Z would be
    // handled before the reader saw them and its own translation would go untested.
    const int fd = _open(file.c_str(), _O_RDONLY | _O_BINARY);
#else
    const int fd = open(file.c_str(), O_RDONLY);
#endif
    EXPECT_GE(fd, 0) << file;
    if (fd < 0) {
        return {};
    }
    Pieces pieces;
    {
        // The inner block ends the reader's life before the descriptor is closed below.
        TextModeReader reader(fd);
        pieces = ReaderPieces(reader);
        EXPECT_FALSE(reader.Failed());
        EXPECT_EQ(0, reader.Error());
    }
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
    return pieces;
}

#ifndef _WIN32
// The text-mode rules written plainly, for a runtime whose "r" reads bytes as they are.
std::string TextModeBytes(const std::string& bytes) {
    std::string text;
    // The first Ctrl-Z ends the text, and only a CR directly before an LF is dropped.
    // "a\r\r\nb\r\r" becomes "a\r\nb\r\r", and "a\r\x1a\nb" becomes "a\r", since that CR is
    // followed by Ctrl-Z and not by an LF.
    for (size_t i = 0; i < bytes.size() && bytes[i] != '\x1a'; ++i) {
        const bool crBeforeLf = bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n';
        if (!crBeforeLf) {
            text += bytes[i];
        }
    }
    return text;
}
#endif

TEST_F(TextModeReaderOnDisk, HandsOutWhatFgetsHandsOut) {
    for (const Case& row : Cases()) {
        SCOPED_TRACE(row.label);
        const std::string file = Write("text.ini", row.bytes);
#ifdef _WIN32
        // The runtime's own text mode is the reference.
        const Pieces expected = FgetsPieces(file);
#else
        const Pieces expected = FgetsPieces(Write("translated.ini", TextModeBytes(row.bytes)));
#endif
        const Pieces fromFile = FilePieces(file);
        // The counts must agree before the loop, which indexes both lists by the same number.
        ASSERT_EQ(expected.size(), fromFile.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(expected[i], fromFile[i]) << "piece " << i;
        }
        // The same stored bytes without a file, so reading from memory must translate and cut just
        // as reading from a descriptor does.
        TextModeReader memory(row.bytes.data(), row.bytes.size(), TextModeReader::Translation::kTextMode);
        EXPECT_TRUE(expected == ReaderPieces(memory)) << "from memory";
    }
}

TEST(TextModeReader, UntranslatedMemoryKeepsEveryByteAndCutsTheSamePieces) {
    // The literal is split after \x1a because a hex escape takes in every hex digit that follows,
    // and the 'c' would become part of it.
    const std::string bytes =
        "a\r\nb\x1a"
        "c\r" +
        std::string(kPiece + 5, 'x') + "\n";
    TextModeReader reader(bytes.data(), bytes.size(), TextModeReader::Translation::kNone);
    // The second piece starts with the four bytes b, Ctrl-Z, c and CR, so kPiece - 4 of the x's
    // fill it. Of the kPiece + 5 x's, 9 are left for the last piece with the LF.
    const Pieces expected = {"a\r\n",
                             "b\x1a"
                             "c\r" +
                                 std::string(kPiece - 4, 'x'),
                             std::string(9, 'x') + "\n"};
    EXPECT_EQ(expected, ReaderPieces(reader));
}

TEST(TextModeReader, HeadShowsStoredBytesAndSkipHeadDropsThem) {
    const std::string bytes = "\xef\xbb\xbf\r\n[s]\r\n";
    TextModeReader reader(bytes.data(), bytes.size(), TextModeReader::Translation::kTextMode);
    char head[4] = {};
    ASSERT_EQ(4u, reader.Head(head, sizeof(head)));
    // The CR shows up although an LF follows it, so the head is not yet translated. After the
    // three bytes of the UTF-8 mark are skipped, that same CR LF comes out as a plain "\n".
    EXPECT_EQ(std::string("\xef\xbb\xbf\r"), std::string(head, 4));
    reader.SkipHead(3);
    EXPECT_EQ((Pieces{"\n", "[s]\n"}), ReaderPieces(reader));

    TextModeReader whole(bytes.data(), bytes.size(), TextModeReader::Translation::kTextMode);
    ASSERT_EQ(2u, whole.Head(head, 2));
    std::string stored;
    EXPECT_TRUE(whole.ReadAllStored(stored));
    // The two bytes already looked at are still part of the result, and both CRs survive in spite
    // of kTextMode.
    EXPECT_EQ(bytes, stored);
}

// A limit ends the text at the read that passes it, in pieces and in stored bytes alike: what
// came before is handed out (the last line cut where that read began), nothing of that read
// is, and the reader says why it stopped.
TEST_F(TextModeReaderOnDisk, ReadsNoFurtherThanItsLimit) {
    const std::string bytes = PaddedTo(3 * TextModeReader::kWindowSize + 100);
    const std::string file = Write("limited.ini", bytes);
    const Pieces whole = FilePieces(file);
    // A limit equal to the file's size still fits, and one byte less must fail. With a limit of 0,
    // the size checks below allow no text at all.
    for (const uint64_t limit : {uint64_t{bytes.size()}, uint64_t{bytes.size() - 1}, uint64_t{0}}) {
        SCOPED_TRACE(limit);
        const bool fits = limit == bytes.size();
#ifdef _WIN32
        const int fd = _open(file.c_str(), _O_RDONLY | _O_BINARY);
        const int secondFd = _open(file.c_str(), _O_RDONLY | _O_BINARY);
#else
        const int fd = open(file.c_str(), O_RDONLY);
        // Opened a second time because reading moves a descriptor's file position. The raw reader
        // must start at the first byte, not where the first reader stopped.
        const int secondFd = open(file.c_str(), O_RDONLY);
#endif
        ASSERT_GE(fd, 0);
        ASSERT_GE(secondFd, 0);
        {
            TextModeReader reader(fd, limit);
            const Pieces pieces = ReaderPieces(reader);
            EXPECT_EQ(!fits, reader.Failed());
            EXPECT_EQ(fits ? 0 : TextModeReader::kTooLargeError, reader.Error());
            std::string handedOut;  // the padding holds no CR, so the text is the bytes
            for (const std::string& piece : pieces) {
                handedOut += piece;
            }
            EXPECT_LE(handedOut.size(), limit);
            EXPECT_EQ(bytes.substr(0, handedOut.size()), handedOut);
            EXPECT_EQ(fits, pieces == whole);

            TextModeReader raw(secondFd, limit);
            char head[2];
            // Looking at the head first means the limit must also hold when part of the file was
            // read before ReadAllStored.
            raw.Head(head, sizeof(head));
            std::string stored;
            EXPECT_EQ(fits, raw.ReadAllStored(stored));
            EXPECT_LE(stored.size(), limit);
            EXPECT_EQ(bytes.substr(0, stored.size()), stored);
        }
#ifdef _WIN32
        _close(fd);
        _close(secondFd);
#else
        close(fd);
        close(secondFd);
#endif
    }
}

TEST(TextModeReader, NulBytesArriveInsideTheirPieces) {
    // The length is given because the constructor would otherwise stop at the NUL. The first line
    // takes 9 bytes with its LF and the second 5, 14 in all.
    const std::string bytes("k=v\0junk\nnext\n", 14);
    TextModeReader reader(bytes.data(), bytes.size(), TextModeReader::Translation::kTextMode);
    EXPECT_EQ((Pieces{std::string("k=v\0junk\n", 9), "next\n"}), ReaderPieces(reader));
    EXPECT_TRUE(reader.SawNul());
}

}  // namespace
