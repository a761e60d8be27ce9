// What an operation that can fail tells its caller: done, or why not. The reason is
// the text the user would be told (the database's or the system's own words) and its
// code. The store and the serial engine answer with it; a caller tests it like a bool.
#pragma once
#include <string>
#include <utility>

class Result {
 public:
  Result() = default;  // done
  static Result Ok() { return Result(); }
  static Result Failed(std::string what, int code = 0) {
    Result r;
    r.ok_ = false;
    r.what_ = std::move(what);
    r.code_ = code;
    return r;
  }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // Empty when done.
  const std::string& what() const { return what_; }
  // The failure's code where its source has one (SQLite's result code, a Win32 error,
  // the index of the statement a transaction failed at); 0 otherwise.
  int code() const { return code_; }

 private:
  bool ok_ = true;
  std::string what_;
  int code_ = 0;
};
