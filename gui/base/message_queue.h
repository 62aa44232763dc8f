// The queue of the message box: one message is shown at a time, the others wait
// in order of arrival until the shown one is confirmed.
#pragma once

#include <deque>
#include <string>

struct QueuedMessage {
  std::string text;
  int type;   // message box type
  int style;  // dialog style
};

struct MessageQueue {
  int pending = 0;  // the shown message and the waiting ones
  std::deque<QueuedMessage> waiting;
};

// A new message: true when it is to be shown now (none pending), false when it
// waits in the queue.
bool messageArrives(MessageQueue &queue, const QueuedMessage &message);
// The shown message was confirmed: true with the next one in *next when one waits.
bool messageConfirmed(MessageQueue &queue, QueuedMessage *next);
