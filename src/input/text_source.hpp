#pragma once
// The text of an input file as UTF-8 bytes, however the file stores it, found from its
// first bytes (never from its name): a plain file as it is, read straight into the
// caller's buffer; gzip-compressed data inflated with zlib (several members one after
// the other, as bgzip writes them, are one text); UTF-16 with a byte order mark, also
// inside gzip, converted to UTF-8 without the mark. Storage that cannot be read as
// text (UTF-32, UTF-16 without a byte order mark, other compressors, a zip archive),
// a corrupt or cut-short gzip stream and malformed UTF-16 end the text with a failure
// whose reason names the problem and, where it is known, how far the text got.
//
// Reads its FILE sequentially from where it stands and never closes it; a gzip file is
// inflated ahead on a thread of its own (joined when the source is destroyed), which
// alone reads the FILE then. The bytes given, the point of a failure and its reason
// depend only on the file's bytes, not on the sizes asked for.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace darvolune {

class TextSource {
public:
    explicit TextSource(std::FILE* file);
    ~TextSource();
    TextSource(const TextSource&) = delete;
    TextSource& operator=(const TextSource&) = delete;

    // Up to `capacity` (at least 1) next bytes of the text into `out`; 0 only at the end
    // of the text or after a failure.
    std::size_t read(char* out, std::size_t capacity);

    // Whether the text ended early: a read error of the system, or content that cannot
    // be read as text.
    bool failed() const { return failed_; }
    // The system's reason for a read error (as strerror gives it), or the problem with
    // the content ("the gzip-compressed data is corrupt ...").
    const std::string& failureReason() const { return reason_; }
    // Whether the failure lies inside text already partly given (a corrupt or cut-short
    // gzip stream, malformed UTF-16), so that the place it was reached says something.
    bool failedWithinText() const { return failedWithinText_; }

    // How the file stores its text, once read() was called: empty for plain UTF-8,
    // otherwise for example "gzip-compressed", "UTF-16LE", "gzip-compressed UTF-16BE".
    std::string storage() const;

private:
    enum class Encoding { utf8, utf16le, utf16be };
    class Inflater;

    void start();
    std::size_t readFile(unsigned char* out, std::size_t capacity);
    std::size_t readContent(char* out, std::size_t capacity);
    void stageContent(std::size_t want);
    std::size_t convertUtf16(char* out, std::size_t capacity);
    void fail(std::string reason, bool withinText);

    std::FILE* file_;
    bool started_ = false;
    bool failed_ = false;
    bool failedWithinText_ = false;
    std::string reason_;

    // The file's first bytes, read to find its kind, and what of them is still to give.
    unsigned char head_[16] = {};
    std::size_t headLength_ = 0;
    std::size_t headGiven_ = 0;
    bool fileEnded_ = false;
    std::uint64_t fileBytes_ = 0;  // bytes read from the file so far

    // gzip: the inflation, on a thread of its own.
    std::unique_ptr<Inflater> inflater_;
    bool contentEnded_ = false;   // the content under the UTF-16 conversion is at its end
    std::uint64_t contentBytes_ = 0;  // bytes of content made so far

    Encoding encoding_ = Encoding::utf8;
    // Content bytes made but not yet given (or, for UTF-16, not yet converted);
    // stagedOffset_ is the place of staged_[0] in the content.
    std::vector<char> staged_;
    std::size_t stagedBegin_ = 0;
    std::size_t stagedEnd_ = 0;
    std::uint64_t stagedOffset_ = 0;
    // One converted character that did not fit the caller's room.
    char spill_[4] = {};
    std::size_t spillBegin_ = 0;
    std::size_t spillEnd_ = 0;
    bool converterStopped_ = false;
};

}  // namespace darvolune
