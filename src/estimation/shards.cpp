#include "estimation/shards.hpp"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "common/error.hpp"
#include "common/sha256.hpp"

namespace darvolune {

namespace {

// parsePart compares the first line whole, so a text that starts in any other way is refused
// before its other lines are read.
constexpr const char* kFirstLine = "darvolune estimation part 1";

// Spaces too when the text is a name, which a space ends.
std::string encode(std::string_view text, bool name = false) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a byte of 0x80 or more in a signed char would be negative, would pass the
    // test for control characters and would index digits out of bounds.
    for (unsigned char c : text) {
        // Control bytes would break the line structure and a bare '%' would be read as an escape.
        // "50% a" becomes "50%25 a" as a value and "50%25%20a" as a name; bytes from 0x80 up pass
        // unchanged, so UTF-8 text stays as it is.
        if (c < 0x20 || c == 0x7f || c == '%' || (name && c == ' ')) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Capitals only, to match what encode writes; -1 marks any other character, which decode turns
// into a failure.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string formatExact(double value) {
    char buffer[64];
    // A NaN is written by its bits, since "%a" would lose its payload; 16 digits hold all 64 bits
    // and parsing restores the same NaN.
    if (std::isnan(value)) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        std::snprintf(buffer, sizeof buffer, "nan:%016" PRIx64, bits);
    } else {
        // Hexadecimal floating point loses no bits, so a score read back equals the one computed,
        // which a short decimal form would not ensure.
        std::snprintf(buffer, sizeof buffer, "%a", value);
    }
    return buffer;
}

// The lines of a part, with the line number for the messages.
class PartReader {
public:
    // Keeps a view of the text and a reference to the name, so both must outlive the reader.
    PartReader(std::string_view text, const std::string& name) : text_(text), name_(name) {}

    // Names the line read last, so a check has to run before the next call of next(). Being
    // noreturn, it lets callers go on without a value to return.
    [[noreturn]] void fail(const std::string& what) const {
        throw Failure("part " + name_ + ", line " + std::to_string(line_) + ": " + what);
    }
    // The next line's key and the rest; false at the end of the text.
    bool next(std::string& key, std::string& rest) {
        // Splits off one line per call. Each line must end in a newline, the last one too: a rest
        // without one counts as cut off, and the counter is raised first so that the message names
        // that unfinished line.
        if (position_ >= text_.size()) return false;
        const std::size_t end = text_.find('\n', position_);
        if (end == std::string_view::npos) {
            ++line_;
            fail("the part ends in the middle of a line (a truncated file?)");
        }
        // Noted before position_ moves on, so that before() can give exactly the bytes in front of
        // this line.
        start_ = position_;
        const std::string_view line = text_.substr(position_, end - position_);
        position_ = end + 1;
        ++line_;
        // Only the first space splits: "parameter workingDir /a b" gives the key "parameter" and
        // the rest "workingDir /a b". A line without a space is all key, with an empty rest.
        const std::size_t space = line.find(' ');
        key = std::string(line.substr(0, space));
        rest = space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
        return true;
    }
    // The bytes before the line read last.
    std::string_view before() const { return text_.substr(0, start_); }
    bool atEnd() const { return position_ >= text_.size(); }

    // The inverse of encode.
    std::string decode(const std::string& text) const {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') {
                out += text[i];
                continue;
            }
            // Both digits must lie inside the text: in "ab%4" the '%' is at 2 and the size is 4,
            // so 2 + 2 < 4 is false and the escape is refused.
            const bool room = i + 2 < text.size();
            const int high = room ? hexDigit(text[i + 1]) : -1;
            const int low = room ? hexDigit(text[i + 2]) : -1;
            if (high < 0 || low < 0) fail("a '%' that is not followed by two capital hex digits");
            out += static_cast<char>(high * 16 + low);
            // Skips the two digits; the loop's own step then passes the '%'. "%0A" gives 0 * 16 +
            // 10, a newline.
            i += 2;
        }
        return out;
    }
    long long integer(const std::string& text, const char* what) const {
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so an old value would
        // look like an error here.
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        // Writing the value back and comparing refuses the other spellings strtoll accepts, such
        // as "+5", "007", " 5" and "-0", so each number has one form in a part.
        if (text.empty() || *end != '\0' || errno != 0 || std::to_string(value) != text) {
            fail(std::string(what) + " '" + text + "' is not a whole number");
        }
        return value;
    }
    int smallInteger(const std::string& text, const char* what) const {
        const long long value = integer(text, what);
        // Checked on the wide value, before the cast could change it.
        if (value < INT32_MIN || value > INT32_MAX) fail(std::string(what) + " " + text + " is out of range");
        return static_cast<int>(value);
    }
    double real(const std::string& text, const char* what) const {
        double value = 0.0;
        if (text.rfind("nan:", 0) == 0) {
            char* end = nullptr;
            const unsigned long long bits = std::strtoull(text.c_str() + 4, &end, 16);
            std::memcpy(&value, &bits, sizeof value);
        } else {
            value = std::strtod(text.c_str(), nullptr);
        }
        // The round trip is the whole check: trailing characters, decimal spellings such as "0.5"
        // and "nan:" bits that are not a NaN all come out different from the text and are refused.
        if (formatExact(value) != text) fail(std::string(what) + " '" + text + "' is not a value written exactly");
        return value;
    }
    // A name (no space) and a value (the rest of the line).
    std::vector<std::string> nameAndValue(const std::string& rest, const char* key) const {
        // Only the first space separates, so the value may hold spaces or be empty, while an empty
        // name is refused. Both are returned still encoded.
        const std::size_t space = rest.find(' ');
        if (space == std::string::npos || space == 0) fail(std::string("'") + key + "' needs a name and a value");
        return {rest.substr(0, space), rest.substr(space + 1)};
    }
    std::vector<std::string> fields(const std::string& rest, std::size_t count, const char* key) const {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (true) {
            // Splits at each space, so two spaces in a row give an empty field and usually a wrong
            // count; "1 of 4" gives three fields.
            const std::size_t space = rest.find(' ', start);
            out.push_back(rest.substr(start, space == std::string::npos ? std::string::npos : space - start));
            if (space == std::string::npos) break;
            start = space + 1;
        }
        if (out.size() != count) {
            fail(std::string("'") + key + "' needs " + std::to_string(count) + " fields, not " +
                 std::to_string(out.size()));
        }
        return out;
    }

private:
    std::string_view text_;
    const std::string& name_;
    std::size_t position_ = 0;
    std::size_t start_ = 0;
    int line_ = 0;
};

// The parameters by name, as the part writes them.
std::vector<std::pair<std::string, std::string>> parameterFields(const EstimationParameters& p) {
    // Three places rely on this list: partText writes it, parsePart takes from it the names that
    // must be present, and mergeParts compares two of them entry by entry. A parameter added here
    // needs its branch in setParameter too, or parsePart refuses the parts written with it.
    return {{"workingDir", encode(p.workingDir)},
            {"oldDataFileName", encode(p.oldDataFileName)},
            {"clustMethod", encode(std::string(1, p.clustMethod))},
            {"min_k", std::to_string(p.min_k)},
            {"max_k", std::to_string(p.max_k)},
            {"min_lambda", formatExact(p.min_lambda)},
            {"max_lambda", formatExact(p.max_lambda)},
            {"int_lambda", std::to_string(p.int_lambda)},
            {"EMnum", std::to_string(p.EMnum)},
            {"seed", std::to_string(p.seed)},
            {"CVnum", std::to_string(p.CVnum)},
            {"maxIterations", std::to_string(p.maxIterations)}};
}

void setParameter(EstimationParameters& p, const std::string& name, const std::string& value, const PartReader& in) {
    if (name == "workingDir") {
        p.workingDir = in.decode(value);
    } else if (name == "oldDataFileName") {
        p.oldDataFileName = in.decode(value);
    } else if (name == "clustMethod") {
        const std::string method = in.decode(value);
        // The length is checked after decoding, so an escaped character such as "%25" counts as
        // one.
        if (method.size() != 1) in.fail("clustMethod '" + value + "' is not one letter");
        p.clustMethod = method[0];
    } else if (name == "min_k") {
        p.min_k = in.smallInteger(value, "min_k");
    } else if (name == "max_k") {
        p.max_k = in.smallInteger(value, "max_k");
    } else if (name == "min_lambda") {
        p.min_lambda = in.real(value, "min_lambda");
    } else if (name == "max_lambda") {
        p.max_lambda = in.real(value, "max_lambda");
    } else if (name == "int_lambda") {
        p.int_lambda = in.smallInteger(value, "int_lambda");
    } else if (name == "EMnum") {
        p.EMnum = in.smallInteger(value, "EMnum");
    } else if (name == "seed") {
        p.seed = in.smallInteger(value, "seed");
    } else if (name == "CVnum") {
        p.CVnum = in.smallInteger(value, "CVnum");
    } else if (name == "maxIterations") {
        p.maxIterations = static_cast<long>(in.integer(value, "maxIterations"));
    } else {
        // Refused rather than skipped, so that a part with a parameter this code does not know is
        // not merged as if it were understood.
        in.fail("unknown parameter '" + name + "'");
    }
}

// The tasks of a share (see estimationTaskOfUnit), in their order.
std::vector<std::size_t> shareTasks(const EstimationParameters& params, const EstimationShare& share) {
    std::vector<std::size_t> tasks;
    const std::size_t units = estimationUnitCount(params);
    // Deals the units out in turn: of 10 units, index 1 of 3 gets 1, 4 and 7. Each unit thus falls
    // to exactly one share, and a share whose index is past the last unit is empty. The count must
    // be at least 1, or the loop would not advance.
    for (std::size_t u = static_cast<std::size_t>(share.index); u < units; u += static_cast<std::size_t>(share.count)) {
        tasks.push_back(estimationTaskOfUnit(params, u));
    }
    return tasks;
}

// Both ends count, so 2 to 5 gives 4. An inverted range gives 0 rather than a negative number,
// which would turn huge in the callers' casts to size_t.
int numKOf(const EstimationParameters& params) {
    return params.max_k >= params.min_k ? params.max_k - params.min_k + 1 : 0;
}

// Empty results of the estimation's size, as computeEstimation starts them.
EstimationResults emptyResults(const EstimationParameters& params) {
    EstimationResults results;
    results.numK = numKOf(params);
    // int_lambda counts the steps, so the grid has one point more: 10 steps give 11 values, t = 0
    // to 10.
    const std::size_t grid = static_cast<std::size_t>(params.int_lambda) + 1;
    for (int t = 0; t <= params.int_lambda; ++t) results.lambdas.push_back(lambdaGridValue(params, t));
    results.scores.assign(estimationCellCount(params), 0.0);
    results.eta.assign(static_cast<std::size_t>(results.numK), 0.0);
    // One count per K and lambda, laid out as k * grid + t, with -1 until mergeParts copies a
    // value in.
    results.scatteredCounts.assign(static_cast<std::size_t>(results.numK) * grid, -1);
    return results;
}

// The index counts from 0 in memory and from 1 in messages and in the part, so index 0 of 4 reads
// "shard 1 of 4".
std::string shardName(const EstimationShare& share) {
    return "shard " + std::to_string(share.index + 1) + " of " + std::to_string(share.count);
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
    Sha256 digest;
    digest.add(bytes.data(), bytes.size());
    return digest.hex();
}

std::string sha256OfFile(const std::string& path) {
    // The holder closes the file on every way out, the throws included. Binary mode keeps the
    // bytes as they are on platforms that translate line ends.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw Failure("cannot open the data file " + path + ": " + systemReason());
    Sha256 digest;
    // Read in blocks of 1 MiB, so memory use does not grow with the file.
    std::vector<char> buffer(1 << 20);
    while (true) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        digest.add(buffer.data(), got);
        // A short read means the end or an error. When the size is an exact multiple of the block,
        // one more read returns 0 bytes and ends the loop.
        if (got < buffer.size()) break;
    }
    // Without this check a read error would look like the end of the file and give the digest of
    // only its first bytes.
    if (std::ferror(file.get()) != 0) throw Failure("cannot read the data file " + path + ": " + systemReason());
    return digest.hex();
}

// Copies the share's values out of full-size results. part.params and part.share must be set
// before the call, since they decide which tasks are taken.
void takeShareValues(EstimationPart& part, const EstimationResults& results) {
    const EstimationParameters& params = part.params;
    const std::size_t grid = static_cast<std::size_t>(params.int_lambda) + 1;
    const std::size_t numK = static_cast<std::size_t>(numKOf(params));
    const std::size_t cells = estimationCellCount(params);
    // The task numbers index these vectors directly below, so the sizes must agree first.
    if (results.scores.size() != cells || results.scatteredCounts.size() != numK * grid || results.eta.size() != numK) {
        throw Failure("the results do not have the size of the estimation they belong to");
    }
    // Emptied first, so that a second call replaces the values instead of adding to them.
    part.scores.clear();
    part.counts.clear();
    part.eta.clear();
    std::vector<char> etaHeld(numK, 0);
    for (std::size_t task : shareTasks(params, part.share)) {
        if (task < cells) {
            part.scores.emplace_back(task, results.scores[task]);
        } else {
            part.counts.emplace_back(task - cells, results.scatteredCounts[task - cells]);
            // A share holds the eta of each K for which it has at least one whole-matrix run. With
            // a grid of 11, the run 25 belongs to K index 25 / 11 = 2. Several shares may
            // therefore hold the same eta, which mergeParts compares.
            etaHeld[(task - cells) / grid] = 1;
        }
    }
    for (std::size_t k = 0; k < numK; ++k) {
        if (etaHeld[k] != 0) part.eta.emplace_back(k, results.eta[k]);
    }
    // Tasks come in the order estimationTaskOfUnit gives, which need not ascend; sorting by index
    // fixes the order of the lines. The eta values already ascend from the loop above.
    std::sort(part.scores.begin(), part.scores.end());
    std::sort(part.counts.begin(), part.counts.end());
    part.startsAtLimit = results.startsAtLimit;
}

// The order of the lines matters: parsePart wants everything that describes the estimation before
// the 'shard' line and all values after it.
std::string partText(const EstimationPart& part) {
    const EstimationParameters& params = part.params;
    const std::size_t grid = static_cast<std::size_t>(params.int_lambda) + 1;
    const std::size_t numK = static_cast<std::size_t>(numKOf(params));
    std::string out = std::string(kFirstLine) + "\n";
    out += "data-sha256 " + part.dataDigest + "\n";
    out += "objects " + std::to_string(part.objects) + "\n";
    out += "dimensions " + std::to_string(part.dimensions) + "\n";
    for (const auto& [name, value] : parameterFields(params)) out += "parameter " + name + " " + value + "\n";
    // The name is encoded with its spaces because the first space ends it on reading; the value
    // runs to the end of the line and may keep them.
    for (const auto& [name, value] : part.settings) out += "setting " + encode(name, true) + " " + encode(value) + "\n";
    // The line is left out when there are no words, since parsePart refuses a count below 1. An
    // empty word is kept: it shows as two spaces in a row, or a space at the end.
    if (!part.commandLine.empty()) {
        out += "command-line " + std::to_string(part.commandLine.size());
        for (const std::string& word : part.commandLine) out += " " + encode(word, true);
        out += "\n";
    }
    // Encoding turns newlines into "%0A", so a console text of many lines fits on this one.
    out += "console " + encode(part.consoleBefore) + "\n";
    out += "shard " + std::to_string(part.share.index + 1) + " of " + std::to_string(part.share.count) + "\n";
    for (const auto& [k, value] : part.eta) {
        // The part gives K itself, not its index: with min_k = 2, index 1 is written as 3.
        out += "eta " + std::to_string(params.min_k + static_cast<int>(k)) + " " + formatExact(value) + "\n";
    }
    for (const auto& [cell, count] : part.counts) {
        out += "scattered " + std::to_string(params.min_k + static_cast<int>(cell / grid)) + " " +
               std::to_string(cell % grid) + " " + std::to_string(count) + "\n";
    }
    for (const auto& [task, value] : part.scores) {
        // Undoes task = (r * numK + k) * grid + t. With 4 values of K from min_k = 2 and a grid of
        // 11, task 150 gives rk = 13 and t = 7, so r = 13 / 4 = 3, k = 13 % 4 = 1 and K = 3.
        const std::size_t rk = task / grid;
        out += "score " + std::to_string(rk / numK) + " " + std::to_string(params.min_k + static_cast<int>(rk % numK)) +
               " " + std::to_string(task % grid) + " " + formatExact(value) + "\n";
    }
    out += "starts-at-limit " + std::to_string(part.startsAtLimit) + "\n";
    // The digest is computed before the line is appended, so it covers all bytes up to and
    // including the newline in front of "end".
    out += "end " + sha256Hex(out) + "\n";
    return out;
}

// Returns a part only if it is complete: digest matched, required lines present, and exactly the
// values of its share, sorted by index. mergeParts relies on this and indexes without further
// checks.
EstimationPart parsePart(std::string_view text, const std::string& name) {
    PartReader in(text, name);
    std::string key;
    std::string rest;
    if (!in.next(key, rest)) in.fail("the part is empty");
    if (key + " " + rest != kFirstLine) in.fail("not a part of a darvolune estimation");
    EstimationPart part;
    // The lines met so far that may come once, parameters and settings with their names; it also
    // serves to find what is missing.
    std::set<std::string> seen;
    bool haveShard = false;
    bool ended = false;
    std::size_t grid = 0;
    std::size_t numK = 0;
    std::size_t cells = 0;
    auto once = [&](const std::string& what) {
        if (!seen.insert(what).second) in.fail("'" + what + "' given twice");
    };
    // Turns a K into its index. Usable only after the 'shard' line, when the K range is complete
    // and checked.
    auto kIndex = [&](const std::string& field) {
        const int K = in.smallInteger(field, "K");
        if (K < part.params.min_k || K > part.params.max_k) {
            in.fail("K=" + field + " is outside the estimation's K range");
        }
        return static_cast<std::size_t>(K - part.params.min_k);
    };
    auto tIndex = [&](const std::string& field) {
        const long long t = in.integer(field, "the grid index");
        // grid is captured by reference and is 0 until the 'shard' line sets it.
        if (t < 0 || static_cast<std::size_t>(t) >= grid) {
            in.fail("grid index " + field + " is outside the lambda grid");
        }
        return static_cast<std::size_t>(t);
    };
    while (in.next(key, rest)) {
        if (key == "end") {
            // Compared as text with the digest of everything before this line, so one changed byte
            // above it is enough to refuse the part.
            if (rest != sha256Hex(in.before())) {
                in.fail("the part's content does not match its digest: the file was changed or damaged");
            }
            ended = true;
            break;
        }
        const bool results = key == "eta" || key == "scattered" || key == "score" || key == "starts-at-limit";
        if (results && !haveShard) in.fail("'" + key + "' before the 'shard' line");
        // Once the grid sizes are derived from the parameters, these may no longer change. This
        // also refuses a second 'shard' line, which is why that branch does not call once.
        if (!results && haveShard) in.fail("'" + key + "' after the 'shard' line");
        if (key == "data-sha256") {
            once(key);
            part.dataDigest = rest;
        } else if (key == "objects") {
            once(key);
            part.objects = in.smallInteger(rest, "objects");
        } else if (key == "dimensions") {
            once(key);
            part.dimensions = in.smallInteger(rest, "dimensions");
        } else if (key == "parameter") {
            const std::vector<std::string> f = in.nameAndValue(rest, "parameter");
            once("parameter " + f[0]);
            setParameter(part.params, f[0], f[1], in);
        } else if (key == "setting") {
            const std::vector<std::string> f = in.nameAndValue(rest, "setting");
            once("setting " + f[0]);
            part.settings.emplace_back(in.decode(f[0]), in.decode(f[1]));
        } else if (key == "command-line") {
            once(key);
            std::vector<std::string> words;
            std::size_t start = 0;
            while (true) {
                const std::size_t space = rest.find(' ', start);
                words.push_back(rest.substr(start, space == std::string::npos ? std::string::npos : space - start));
                if (space == std::string::npos) break;
                start = space + 1;
            }
            const long long count = in.integer(words[0], "the number of words");
            // words[0] is the count itself, hence the minus 1.
            if (count < 1 || static_cast<std::size_t>(count) != words.size() - 1) {
                in.fail("'command-line' gives " + words[0] + " words but holds " + std::to_string(words.size() - 1));
            }
            for (std::size_t w = 1; w < words.size(); ++w) part.commandLine.push_back(in.decode(words[w]));
        } else if (key == "console") {
            once(key);
            part.consoleBefore = in.decode(rest);
        } else if (key == "shard") {
            const std::vector<std::string> f = in.fields(rest, 3, "shard");
            if (f[1] != "of") in.fail("'shard' reads 'shard I of N'");
            part.share.count = in.smallInteger(f[2], "the number of shards");
            part.share.index = in.smallInteger(f[0], "the shard") - 1;
            if (part.share.count < 1 || part.share.index < 0 || part.share.index >= part.share.count) {
                in.fail("shard " + f[0] + " of " + f[2] + ": no such shard");
            }
            // A default set of parameters serves here for its names alone; a parameter left out
            // would otherwise silently keep its default value.
            for (const auto& [field, value] : parameterFields(EstimationParameters{})) {
                if (seen.count("parameter " + field) == 0) in.fail("the parameter " + field + " is missing");
            }
            try {
                // Run before any size is computed from the parameters; a failure is thrown again
                // with the part's name and line.
                checkEstimationParameters(part.params);
            } catch (const Failure& failure) {
                in.fail(failure.what());
            }
            haveShard = true;
            grid = static_cast<std::size_t>(part.params.int_lambda) + 1;
            numK = static_cast<std::size_t>(numKOf(part.params));
            // The share's values take a line of at least 16 bytes each: a share larger than
            // the rest of the text cannot be whole (checked before any count can overflow).
            const long double units = (static_cast<long double>(part.params.CVnum) + 1.0L) *
                                      static_cast<long double>(numK) * static_cast<long double>(grid);
            // The number of units the share gets, computed without listing them: 10 units in 3
            // shards give ceil(10 / 3) = 4, ceil(9 / 3) = 3 and ceil(8 / 3) = 3. The CVnum + 1
            // above counts the repetitions and one round of whole-matrix runs.
            const long double shareUnits = std::ceil((units - static_cast<long double>(part.share.index)) /
                                                     static_cast<long double>(part.share.count));
            // The shortest value lines, such as "scattered 2 0 0" with its newline, take 16 bytes.
            // This stops a short text with huge parameters before lists of that size are built.
            if (shareUnits > static_cast<long double>(text.size()) / 16.0L) {
                in.fail("the part lacks values of its " + shardName(part.share) + " (it is too short to hold them)");
            }
            cells = estimationCellCount(part.params);
        } else if (key == "eta") {
            const std::vector<std::string> f = in.fields(rest, 2, "eta");
            part.eta.emplace_back(kIndex(f[0]), in.real(f[1], "eta"));
        } else if (key == "scattered") {
            const std::vector<std::string> f = in.fields(rest, 3, "scattered");
            // The bounds checks in kIndex and tIndex keep the cell below numK * grid.
            const std::size_t cell = kIndex(f[0]) * grid + tIndex(f[1]);
            part.counts.emplace_back(cell, in.smallInteger(f[2], "the count"));
        } else if (key == "score") {
            const std::vector<std::string> f = in.fields(rest, 4, "score");
            const long long r = in.integer(f[0], "the repetition");
            // A repetition equal to CVnum would give a task number past the scores, among the
            // whole-matrix runs.
            if (r < 0 || r >= part.params.CVnum) in.fail("repetition " + f[0] + " is outside the estimation's CVnum");
            // The same numbering partText takes apart: r = 3, K index 1 and t = 7 give (3 * 4 + 1)
            // * 11 + 7 = 150.
            const std::size_t task = (static_cast<std::size_t>(r) * numK + kIndex(f[1])) * grid + tIndex(f[2]);
            part.scores.emplace_back(task, in.real(f[3], "the score"));
        } else if (key == "starts-at-limit") {
            once(key);
            part.startsAtLimit = static_cast<long>(in.integer(rest, "starts-at-limit"));
        } else {
            in.fail("unknown line '" + key + "'");
        }
    }
    // The loop also stops when the text runs out at a line end, and then no digest has been
    // compared.
    if (!ended) in.fail("the part has no 'end' line (a truncated file?)");
    if (!in.atEnd()) in.fail("text after the 'end' line");
    // 'shard' needs no entry: 'starts-at-limit' is refused before it, so having the one proves the
    // other. The parameters were checked at the 'shard' line.
    for (const char* required : {"data-sha256", "objects", "dimensions", "console", "starts-at-limit"}) {
        if (seen.count(required) == 0) in.fail(std::string("the line '") + required + "' is missing");
    }
    // Exactly the share's values, no more, no fewer, each once.
    auto byIndex = [](const auto& a, const auto& b) { return a.first < b.first; };
    auto sameIndex = [](const auto& a, const auto& b) { return a.first == b.first; };
    // The value lines may come in any order. Sorting brings repeats side by side and lets check
    // walk both lists in step; comparing the index alone keeps NaN values, which have no order,
    // out of it.
    std::stable_sort(part.scores.begin(), part.scores.end(), byIndex);
    std::stable_sort(part.counts.begin(), part.counts.end(), byIndex);
    std::stable_sort(part.eta.begin(), part.eta.end(), byIndex);
    if (const auto twice = std::adjacent_find(part.scores.begin(), part.scores.end(), sameIndex);
        twice != part.scores.end()) {
        const std::size_t rk = twice->first / grid;
        in.fail("the cell r=" + std::to_string(rk / numK) +
                ", K=" + std::to_string(part.params.min_k + static_cast<int>(rk % numK)) +
                ", t=" + std::to_string(twice->first % grid) + " is given twice");
    }
    if (const auto twice = std::adjacent_find(part.counts.begin(), part.counts.end(), sameIndex);
        twice != part.counts.end()) {
        in.fail("the whole-matrix run K=" + std::to_string(part.params.min_k + static_cast<int>(twice->first / grid)) +
                ", t=" + std::to_string(twice->first % grid) + " is given twice");
    }
    if (std::adjacent_find(part.eta.begin(), part.eta.end(), sameIndex) != part.eta.end()) {
        in.fail("an eta is given twice");
    }
    std::vector<std::size_t> wantedScores;
    std::vector<std::size_t> wantedCounts;
    std::vector<std::size_t> wantedEta;
    for (std::size_t task : shareTasks(part.params, part.share)) {
        if (task < cells) {
            wantedScores.push_back(task);
        } else {
            wantedCounts.push_back(task - cells);
            // Adds the K index once per run, so the list has repeats until it is sorted and made
            // unique: 0, 2, 0, 2 becomes 0, 2.
            wantedEta.push_back((task - cells) / grid);
        }
    }
    std::sort(wantedScores.begin(), wantedScores.end());
    std::sort(wantedCounts.begin(), wantedCounts.end());
    std::sort(wantedEta.begin(), wantedEta.end());
    wantedEta.erase(std::unique(wantedEta.begin(), wantedEta.end()), wantedEta.end());
    // Walks two ascending lists together. If 1, 4, 7 are wanted, then 1, 7 fails as lacking,
    // because 4 was passed over, and 1, 2 fails as outside, because 2 comes before the awaited 4.
    auto check = [&](const auto& given, const std::vector<std::size_t>& wanted, const char* what) {
        std::size_t w = 0;
        for (const auto& [index, value] : given) {
            if (w < wanted.size() && wanted[w] < index) {
                in.fail("the part lacks values of its " + shardName(part.share));
            }
            if (w == wanted.size() || wanted[w] != index) {
                in.fail(std::string("the part holds ") + what + " outside its " + shardName(part.share));
            }
            ++w;
        }
        // Wanted values after the last given one are not seen in the loop, so they are caught
        // here.
        if (w < wanted.size()) in.fail("the part lacks values of its " + shardName(part.share));
    };
    check(part.scores, wantedScores, "cells");
    check(part.counts, wantedCounts, "whole-matrix runs");
    check(part.eta, wantedEta, "eta values");
    return part;
}

// names[i] belongs to parts[i] and is used in messages, so both lists need the same length. The
// parts may come in any order.
EstimationResults mergeParts(const std::vector<EstimationPart>& parts, const std::vector<std::string>& names) {
    if (parts.empty()) throw Failure("no parts to merge");
    const EstimationPart& first = parts[0];
    // Throws on every call, so the code after a mismatch may rely on the two sides agreeing.
    auto mismatch = [&](std::size_t i, const std::string& what) {
        throw Failure("the parts " + names[0] + " and " + names[i] + " are not of the same estimation: " + what);
    };
    // Comparing each part with the first is enough, since equality with the first makes them equal
    // to one another.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const EstimationPart& p = parts[i];
        if (p.dataDigest != first.dataDigest) {
            mismatch(i, "their data files differ in content (SHA-256 " + first.dataDigest.substr(0, 12) + "... and " +
                            p.dataDigest.substr(0, 12) + "...)");
        }
        if (p.objects != first.objects || p.dimensions != first.dimensions) {
            mismatch(i, "their data matrices differ in size");
        }
        const auto a = parameterFields(first.params);
        const auto b = parameterFields(p.params);
        // Both lists hold the same names in the same order, so the index pairs them. The values
        // are compared as text, which for the lambda limits means bit for bit.
        for (std::size_t f = 0; f < a.size(); ++f) {
            if (a[f].second != b[f].second) {
                mismatch(i, a[f].first + " is " + a[f].second + " in one and " + b[f].second + " in the other");
            }
        }
        // As maps, so that the order of the setting lines makes no difference.
        std::map<std::string, std::string> sa(first.settings.begin(), first.settings.end());
        std::map<std::string, std::string> sb(p.settings.begin(), p.settings.end());
        for (const auto& [name, value] : sa) {
            const auto other = sb.find(name);
            // mismatch does not return, so other is a valid entry in the next test.
            if (other == sb.end()) mismatch(i, "the setting " + name + " is missing in " + names[i]);
            if (other->second != value) {
                mismatch(i, name + " is " + value + " in one and " + other->second + " in the other");
            }
        }
        // The loop above finds settings that are missing or different in this part; this one finds
        // those the first part lacks.
        for (const auto& [name, value] : sb) {
            if (sa.count(name) == 0) mismatch(i, "the setting " + name + " is missing in " + names[0]);
        }
        // The command lines are not compared, so parts started with different words can still be
        // merged.
        if (p.consoleBefore != first.consoleBefore) mismatch(i, "their console text differs");
        if (p.share.count != first.share.count) {
            mismatch(i, "one is " + shardName(first.share) + ", the other " + shardName(p.share));
        }
    }
    // Every shard exactly once.
    const int count = first.share.count;
    // Ordered by shard index, with the positions of the parts that hold it, so a repeated shard
    // can be reported with all its files.
    std::map<int, std::vector<std::size_t>> holders;
    for (std::size_t i = 0; i < parts.size(); ++i) holders[parts[i].share.index].push_back(i);
    for (const auto& [index, h] : holders) {
        if (h.size() > 1) {
            std::string list;
            for (std::size_t i : h) list += (list.empty() ? "" : ", ") + names[i];
            throw Failure("shard " + std::to_string(index + 1) + " of " + std::to_string(count) +
                          " is given more than once: " + list);
        }
    }
    // Each index is below count, as parsePart ensures, so fewer distinct indexes than count means
    // that some shard is missing.
    if (holders.size() < static_cast<std::size_t>(count)) {
        std::string missing;
        int listed = 0;
        const int missingCount = count - static_cast<int>(holders.size());
        // Names at most 20 of them: with 30 missing, the message lists 20 and adds "and 10 more".
        for (int s = 0; s < count && listed < 20; ++s) {
            if (holders.count(s) != 0) continue;
            missing += (missing.empty() ? "" : ", ") + std::to_string(s + 1);
            ++listed;
        }
        if (listed < missingCount) missing += " and " + std::to_string(missingCount - listed) + " more";
        throw Failure(std::string(missingCount == 1 ? "shard " : "shards ") + missing + " of " + std::to_string(count) +
                      (missingCount == 1 ? " is" : " are") + " missing: merge every part of the estimation");
    }

    EstimationResults whole = emptyResults(first.params);
    // For each K the position of the part that gave its eta first, or -1 while there is none; the
    // message below needs it to name both parts.
    std::vector<int> etaFrom(whole.eta.size(), -1);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const EstimationPart& p = parts[i];
        // Different shares hold different tasks, so no part overwrites another's scores or counts.
        for (const auto& [task, value] : p.scores) whole.scores[task] = value;
        for (const auto& [cell, value] : p.counts) whole.scatteredCounts[cell] = value;
        for (const auto& [k, eta] : p.eta) {
            // The first eta for a K is taken and later ones must match it in every bit. Comparing
            // bytes lets equal NaNs agree, which == would not, and tells 0.0 from -0.0.
            if (etaFrom[k] < 0) {
                etaFrom[k] = static_cast<int>(i);
                whole.eta[k] = eta;
            } else if (std::memcmp(&whole.eta[k], &eta, sizeof eta) != 0) {
                throw Failure("the parts " + names[static_cast<std::size_t>(etaFrom[k])] + " and " + names[i] +
                              " disagree on eta for K=" + std::to_string(first.params.min_k + static_cast<int>(k)) +
                              " (" + formatExact(whole.eta[k]) + " and " + formatExact(eta) +
                              "): they were not computed by the same program");
            }
        }
        // Each part carries the number for its own share, so the whole is their sum.
        whole.startsAtLimit += p.startsAtLimit;
    }
    return whole;
}

}  // namespace darvolune
