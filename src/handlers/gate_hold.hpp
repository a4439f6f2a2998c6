#pragma once

#include "core/async.hpp"

namespace pw {

// Holds an acquired gate (the manga module's job gate) until the request
// ends, however it ends.
class GateHold {
 public:
  explicit GateHold(AsyncSemaphore& gate) : gate_(gate) {}
  ~GateHold() { gate_.release(); }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;

 private:
  AsyncSemaphore& gate_;
};

}  // namespace pw
