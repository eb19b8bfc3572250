// ZEM::Arguments: what pool libraries receive in their hooks. A value with nothing out of line, so that the rooms
// below the root object (the repository's pool libraries) can hold one.
#pragma once

#include "ZEM/Export.h"

namespace HX {
class Context;
}  // namespace HX

namespace ZEM {

class Commands;

/// The process's argument vector, its kernel context and its root object. A small value.
class ZEM_API Arguments {
 public:
  class Iterator {
   public:
    Iterator(const Arguments& arguments, int index) : arguments_(&arguments), index_(index) {}
    bool operator!=(const Iterator& other) const { return arguments_ != other.arguments_ || index_ != other.index_; }
    const char* operator*() const { return arguments_->argv_[index_]; }
    Iterator operator++() {
      ++index_;
      return *this;
    }

   private:
    const Arguments* arguments_;
    int index_;
  };

  Arguments() = default;
  Arguments(int argc, char** argv, const HX::Context& context, Commands& commands)
      : argc_(argc), argv_(argv), context_(&context), commands_(&commands) {}

  int GetArgc() const { return argc_; }
  char** GetArgv() const { return argv_; }
  const HX::Context* GetContext() const { return context_; }
  Commands* GetCommands() const { return commands_; }
  Iterator begin() const { return Iterator(*this, 0); }
  Iterator end() const { return Iterator(*this, argc_); }

 private:
  int argc_ = 0;
  char** argv_ = nullptr;
  const HX::Context* context_ = nullptr;
  Commands* commands_ = nullptr;
};

}  // namespace ZEM
