#pragma once
// Reads a text file line by line through one large buffer: one pass, no per-character
// stream calls. Lines may be of any length. The file's text comes through a TextSource,
// so a gzip-compressed or UTF-16 file reads as its UTF-8 text.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "input/text_source.hpp"

namespace darvolune {

class LineReader {
public:
    explicit LineReader(std::FILE* file, std::size_t chunk = 1 << 16);

    // The next line without its line feed; a carriage return directly before the line
    // feed is dropped. The view stays valid until the next call. False at the end.
    bool next(std::string_view& line);
    // The next line when it is already whole in the buffer (or is the last line of a
    // file read to its end); reads nothing and moves nothing, so the views given since
    // the last call of next() stay valid until next() is called again. False otherwise.
    bool nextInBuffer(std::string_view& line);
    // Reads the text that next() would read when the buffer runs out, into a second
    // buffer, while the lines given since the last next() stay valid: for example
    // while threads parse them. next() then takes that text instead of reading. Does
    // nothing at the end of the file, after a failure or when it has read ahead already.
    void readAhead();
    // 1-based number of the line that next() gave last.
    long lineNumber() const { return lineNumber_; }
    // Whether that line ended with a line feed (the last line of a file may not).
    bool endedWithLineFeed() const { return endedWithLineFeed_; }
    // Whether reading failed for another reason than the end of the file: a read error,
    // or content that cannot be read as text. No line is given after a failure.
    bool failed() const { return failed_; }
    // The reason for that failure: the system's (for example a folder given as the
    // file), or the problem with the content, with the line it reached when that is
    // known ("the gzip-compressed data is cut short: ..., in line 120").
    std::string failureReason() const;
    // How the file stores its text, once a line was asked for: empty for plain UTF-8,
    // otherwise for example "gzip-compressed" or "gzip-compressed UTF-16LE".
    std::string storage() const { return source_.storage(); }

private:
    // A refill that brought no text: the end of the file, or a failure (false).
    bool reachedEnd();

    TextSource source_;
    std::vector<char> buffer_;
    std::vector<char> spare_;   // the text read ahead: the unfinished line, then what followed
    std::size_t aheadFrom_ = 0; // where in buffer_ the text copied to spare_ began
    std::size_t aheadEnd_ = 0;  // the end of that text in spare_
    bool ahead_ = false;        // spare_ holds the text read ahead
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t scanned_ = 0;
    bool atEnd_ = false;
    bool failed_ = false;
    long failureLine_ = 0;  // the line the text reached at a failure within it
    bool endedWithLineFeed_ = false;
    long lineNumber_ = 0;
};

}  // namespace darvolune
