// An environment variable changed for the length of a scope and put back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vt {

class Scoped_env {
  public:
    explicit Scoped_env(const char *name) : name_(name) {
        if (const char *v = std::getenv(name))
            saved_ = v;
    }
    // A null value unsets the variable.
    Scoped_env(const char *name, const char *value) : Scoped_env(name) { set(value); }
    Scoped_env(const Scoped_env &) = delete;
    Scoped_env &operator=(const Scoped_env &) = delete;
    ~Scoped_env() { set(saved_ ? saved_->c_str() : nullptr); }

    void set(const char *value) const {
        if (value != nullptr)
            setenv(name_.c_str(), value, 1);
        else
            unsetenv(name_.c_str());
    }

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

} // namespace vt
