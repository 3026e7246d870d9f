#pragma once
// Texts of the rows (identifiers, annotations) one after another in one buffer, so that
// no row has an allocation of its own, however long its texts.
#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace darvolune {

class TextColumn {
public:
    TextColumn() = default;
    TextColumn(std::initializer_list<std::string_view> texts) {
        for (std::string_view text : texts) push_back(text);
    }

    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(chars_).substr(begin, ends_[i] - begin);
    }

    void reserve(std::size_t texts, std::size_t bytes) {
        ends_.reserve(texts);
        chars_.reserve(bytes);
    }
    // Gives back what the buffers hold beyond the texts (after the last one is added).
    void shrinkToFit() {
        chars_.shrink_to_fit();
        ends_.shrink_to_fit();
    }
    void clear() {
        ends_.clear();
        chars_.clear();
    }
    void push_back(std::string_view text) {
        chars_.append(text);
        ends_.push_back(chars_.size());
    }
    // Equal columns hold the same texts in the same order.
    bool operator==(const TextColumn& other) const = default;

    friend std::ostream& operator<<(std::ostream& out, const TextColumn& column) {
        out << '{';
        for (std::size_t i = 0; i < column.size(); ++i) out << (i == 0 ? "\"" : ", \"") << column[i] << '"';
        return out << '}';
    }

private:
    std::string chars_;
    std::vector<std::size_t> ends_;  // where each text ends in chars_
};

}  // namespace darvolune
