// The hello of a noise suppressor service, over the service protocol's
// connection (on Windows none opens).
#include "system/service_hello.h"

#include "korvidal/noise_suppressor_service.h"
#include "system/service_protocol.h"

namespace korvidal {

HelloAnswer AskForHello(const std::string& address, double seconds, const InterruptSignal* interruptSignal,
                        HelloReplyFields& reply, std::string& detail) {
  ServiceConnection connection(interruptSignal);
  switch (SayHello(connection, address, Deadline::After(seconds), "korvidal", reply, detail)) {
    case HelloOutcome::kAnswered:
      return HelloAnswer::kAnswered;
    case HelloOutcome::kRefused:
      return HelloAnswer::kWrongReply;
    case HelloOutcome::kLost:
      detail = "no answer to the hello";
      return HelloAnswer::kNoAnswer;
    case HelloOutcome::kUnreachable:
      break;
  }
  return HelloAnswer::kNoAnswer;
}

}  // namespace korvidal
