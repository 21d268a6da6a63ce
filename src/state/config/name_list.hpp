#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hostprep::state {

// Walks a list by index; dereferencing gives the list's element by value (a view).
template <typename List, typename Value>
class IndexIterator {
public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using reference = Value;
    using pointer = void;

    IndexIterator() = default;
    IndexIterator(const List* list, std::size_t index) : list_(list), index_(index) {}

    Value operator*() const { return (*list_)[index_]; }
    IndexIterator& operator++() {
        ++index_;
        return *this;
    }
    IndexIterator operator++(int) {
        IndexIterator before = *this;
        ++index_;
        return before;
    }
    bool operator==(const IndexIterator& other) const { return index_ == other.index_; }

private:
    const List* list_ = nullptr;
    std::size_t index_ = 0;
};

// A list of names kept end to end in one array, with where each one ends. A configuration of a
// hundred thousand names then costs a few allocations per list rather than one per name, and
// far less memory to touch. Its elements are views that last as long as the list is not changed.
class NameList {
public:
    using value_type = std::string_view;
    using iterator = IndexIterator<NameList, std::string_view>;
    using const_iterator = iterator;

    NameList() = default;
    NameList(std::initializer_list<std::string_view> names) {
        for (std::string_view name : names) {
            push_back(name);
        }
    }

    NameList(const std::vector<std::string>& names) {  // NOLINT: a list of names is one
        for (const std::string& name : names) {
            push_back(name);
        }
    }

    void push_back(std::string_view name) {
        if (name.size() > kMaxChars - chars_.size()) {
            throw std::length_error("a list of names longer than 4 GiB");
        }
        chars_.append(name.data(), name.size());
        auto end = static_cast<std::uint32_t>(chars_.size());
        ends_.push_back(end);
    }

    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.size() == 0; }

    std::string_view operator[](std::size_t index) const {
        std::size_t begin = index == 0 ? 0 : ends_[index - 1];
        return std::string_view(chars_.data() + begin, ends_[index] - begin);
    }

    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

    // Every name's bytes, end to end.
    std::string_view chars() const { return {chars_.data(), chars_.size()}; }

    bool operator==(const NameList& other) const = default;

private:
    // Far beyond what a configuration file of at most 64 MiB can expand to, aliases included.
    static constexpr std::size_t kMaxChars = UINT32_MAX;

    // Standard containers: a realloc-based array that moves big blocks instead of copying them
    // was measured against them (scripts/bench.sh, the read+check rows): no faster, 4.7 MiB less
    // peak memory at 100k names per list, where both stay far within the 80 MB goal.
    std::string chars_;
    std::vector<std::uint32_t> ends_;
};

// One package swap: take `From` away and put `To` in its place. Views into the list that holds it.
struct OverridePair {
    std::string_view From;
    std::string_view To;
};

// Package swaps, kept as two name lists: pair i is the i-th name of each.
class OverrideList {
public:
    using value_type = OverridePair;
    using iterator = IndexIterator<OverrideList, OverridePair>;
    using const_iterator = iterator;

    OverrideList() = default;
    OverrideList(std::initializer_list<OverridePair> pairs) {
        for (const OverridePair& pair : pairs) {
            push_back(pair);
        }
    }

    void push_back(const OverridePair& pair) {
        from_.push_back(pair.From);
        to_.push_back(pair.To);
    }

    std::size_t size() const { return from_.size(); }
    bool empty() const { return from_.empty(); }
    OverridePair operator[](std::size_t index) const { return {from_[index], to_[index]}; }
    const NameList& from() const { return from_; }
    const NameList& to() const { return to_; }

    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

    bool operator==(const OverrideList& other) const = default;

private:
    NameList from_;
    NameList to_;
};

}  // namespace hostprep::state
