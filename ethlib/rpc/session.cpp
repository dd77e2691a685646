/*
 * Carries outgoing frames to the socket one write at a time. Push may run on any thread: it counts
 * the bytes and posts the text to the I/O thread, where Serve's answers are also delivered. Both
 * paths meet in Enqueue, and writeFront repeats until the queue is empty.
 */
#include "ethlib/rpc/session.h"

namespace eth::rpc {

bool StreamSession::Push(json message) {
  std::string text = Frame(Dump(message));
  std::weak_ptr<StreamSession> weak = std::static_pointer_cast<StreamSession>(shared_from_this());
  // fetch_add returns the old total: with a limit of 100 and 90 queued, a 20-byte frame makes 110
  // and ends the session.
  if (queuedBytes_.fetch_add(text.size()) + text.size() > Options().max_outbound_bytes) {
    GetLifeline()->Post([weak] {
      if (auto s = weak.lock()) s->Fail();
    });
    return false;
  }
  return GetLifeline()->Post([weak, text = std::move(text)]() mutable {
    if (auto s = weak.lock()) s->Enqueue(std::move(text));
  });
}

void StreamSession::Serve(std::string_view text) {
  auto self = std::static_pointer_cast<StreamSession>(shared_from_this());
  Dispatch(self, text, false, [](StreamSession& s, std::string out) {
    std::string frame = s.Frame(std::move(out));
    s.queuedBytes_ += frame.size();
    s.Enqueue(std::move(frame));
  });
}

void StreamSession::Enqueue(std::string text) {
  if (closed_) return;
  out_.push_back(std::move(text));
  // A longer queue means a write is under way, and its completion will reach this text.
  if (out_.size() == 1) writeFront();
}

void StreamSession::writeFront() {
  auto self = std::static_pointer_cast<StreamSession>(shared_from_this());
  AsyncWrite(out_.front(), [self](bool ok) {
    self->queuedBytes_ -= std::min<size_t>(self->queuedBytes_, self->out_.front().size());
    self->out_.pop_front();
    if (!ok) return self->Fail();
    if (!self->out_.empty()) return self->writeFront();
    if (self->closeAfterWrite_) self->Fail();
  });
}

void StreamSession::Fail() {
  if (closed_) return;
  closed_ = true;
  CloseSubscriptions();
  CloseSocket();
  hold_.reset();
}

}  // namespace eth::rpc
