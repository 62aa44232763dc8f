/*
 * Counts unconfirmed messages to decide between showing and queueing; while one is shown, pending
 * is one more than the waiting messages.
 */
#include "message_queue.h"

bool messageArrives(MessageQueue &queue, const QueuedMessage &message) {
  if (queue.pending++ == 0) return true;
  queue.waiting.push_back(message);
  return false;
}

bool messageConfirmed(MessageQueue &queue, QueuedMessage *next) {
  if (queue.pending > 0) --queue.pending;
  if (queue.waiting.empty()) return false;
  *next = queue.waiting.front();
  queue.waiting.pop_front();
  return true;
}
