// An argument vector for exec and for the parsers that take argc and argv: the words are kept
// here, and the pointers end in a null pointer.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vt {

class Argv {
  public:
    explicit Argv(std::vector<std::string> words) : words_(std::move(words)) {
        for (std::string &w : words_)
            pointers_.push_back(w.data());
        pointers_.push_back(nullptr);
    }
    Argv(const Argv &) = delete;
    Argv &operator=(const Argv &) = delete;

    int argc() const { return static_cast<int>(words_.size()); }
    char **data() { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char *> pointers_;
};

// "vorn" and then args, as a command line of the program.
inline std::vector<std::string> vorn_words(const std::vector<std::string> &args) {
    std::vector<std::string> words = {"vorn"};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

} // namespace vt
