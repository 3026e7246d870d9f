#pragma once
// The fields of a line of the data file, as the layout and the rows read them: split at
// a separator, quoted in plain tables, texts ended by a zero byte.
#include <string>
#include <string_view>

namespace darvolune {

// Splits a line into fields at a separator, one field at a time. With quotes (plain
// tables), a field that starts with a double quote runs to the closing quote and may hold
// the separator and doubled quotes; anything else is taken as it stands.
class FieldCursor {
public:
    explicit FieldCursor(std::string_view line, char separator = '\t', bool quotes = false)
        : line_(line), separator_(separator), quotes_(quotes) {}
    bool atEnd() const { return position_ > line_.size(); }
    // The next field up to the next separator (or the end of the line); a quoted field
    // without its quotes, its doubled quotes still doubled when doubled() tells so.
    std::string_view next() {
        doubled_ = false;
        if (atEnd()) return {};
        if (quotes_ && position_ < line_.size() && line_[position_] == '"') return quotedField();
        const std::size_t at = line_.find(separator_, position_);
        const std::size_t stop = at == std::string_view::npos ? line_.size() : at;
        std::string_view field = line_.substr(position_, stop - position_);
        position_ = stop + 1;
        return field;
    }
    // Everything from the current position to the end of the line.
    std::string_view rest() {
        std::string_view field = position_ <= line_.size() ? line_.substr(position_) : std::string_view{};
        position_ = line_.size() + 1;
        return field;
    }
    // Whether the field given last held doubled quotes (see unquoted()).
    bool doubled() const { return doubled_; }
    // What was wrong with a quoted field, or null; the cursor is then at the end.
    const char* problem() const { return problem_; }

private:
    std::string_view quotedField() {
        std::size_t from = position_ + 1;
        for (;;) {
            const std::size_t q = line_.find('"', from);
            if (q == std::string_view::npos) {
                problem_ = "a quoted field has no closing quote (a field cannot hold a line break)";
                std::string_view field = line_.substr(position_ + 1);
                position_ = line_.size() + 1;
                return field;
            }
            if (q + 1 < line_.size() && line_[q + 1] == '"') {
                doubled_ = true;
                from = q + 2;
                continue;
            }
            std::string_view field = line_.substr(position_ + 1, q - position_ - 1);
            if (q + 1 == line_.size()) {
                position_ = line_.size() + 1;
            } else if (line_[q + 1] == separator_) {
                position_ = q + 2;
            } else {
                problem_ = "text follows the closing quote of a field";
                position_ = line_.size() + 1;
            }
            return field;
        }
    }

    std::string_view line_;
    std::size_t position_ = 0;
    char separator_;
    bool quotes_;
    bool doubled_ = false;
    const char* problem_ = nullptr;
};

// A quoted field's text with each doubled quote made single.
std::string unquoted(std::string_view field);

// Texts are kept as read, up to a zero byte, which ends a text.
inline std::string_view textField(std::string_view field) {
    const std::size_t nul = field.find('\0');
    return nul == std::string_view::npos ? field : field.substr(0, nul);
}

// Whether the whole field, blanks around it aside, is a number: a column of values
// holds only these and missing cells; anything else in it is text.
bool isNumberField(std::string_view field);

// For a message about a line of a file with sizes that holds separators other than
// tabs: the sentence saying so, or empty.
std::string separatorHint(std::string_view line);

}  // namespace darvolune
