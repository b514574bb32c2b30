// Synchronous hand-over of a message or of work to another thread's queue.
#pragma once

#include "message_queue.h"

namespace pm::win {

MRESULT SendAndWait(const std::shared_ptr<MessageQueue>& target, std::shared_ptr<SentMessage> message);
// The same for a message that the caller keeps (on its stack) until the answer.
MRESULT SendAndWait(const std::shared_ptr<MessageQueue>& target, SentMessage& message);

} // namespace pm::win
