#pragma once
// The error kinds that the platform layer raises. Writers and readers report
// every failure by throwing one of these; callers catch them at the boundary of
// an operation and turn them into one message.

#include <stdexcept>
#include <string>

namespace velamira {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A graphic that cannot be read, built or written.
class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

// An operation on a graphic that its current state does not allow.
class EInvalidGraphicOperation : public Exception {
 public:
  using Exception::Exception;
};

// Assignment between graphic kinds that cannot be converted.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EOutOfMemory : public Exception {
 public:
  using Exception::Exception;
};

class EOutOfResources : public Exception {
 public:
  using Exception::Exception;
};

// File and stream failures.
class EStreamError : public Exception {
 public:
  explicit EStreamError(const std::string& message, int systemError = 0)
      : Exception(message), systemError_(systemError) {}
  // The errno of the system call that failed, so that callers can tell the
  // user the real cause; 0 when none did.
  int SystemError() const { return systemError_; }

 private:
  int systemError_;
};

class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// The per-user settings store refused a read or a write: a value that is
// missing or of another kind, or a store that cannot be written.
class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace velamira
