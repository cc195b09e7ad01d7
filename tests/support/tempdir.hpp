// A temporary directory per test, removed with everything in it at the end.
#pragma once

#include <string>
#include <string_view>

namespace vt {

class Temp_dir {
  public:
    Temp_dir(); // mode 0777 so that an unprivileged child can use it
    Temp_dir(const Temp_dir &) = delete;
    Temp_dir &operator=(const Temp_dir &) = delete;
    ~Temp_dir();

    const std::string &path() const { return path_; }
    std::string operator/(std::string_view name) const;
    // Creates (or truncates) the file and returns its path.
    std::string write(std::string_view name, std::string_view contents, int mode = 0644) const;
    void append(std::string_view name, std::string_view contents) const;
    std::string read(std::string_view name) const;

  private:
    std::string path_;
};

// The whole contents of a file, or of a descriptor from its current offset.
std::string read_file(const std::string &path);
void write_file(const std::string &path, std::string_view contents, int mode = 0644);
void append_file(const std::string &path, std::string_view contents);

} // namespace vt
