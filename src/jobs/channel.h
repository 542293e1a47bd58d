// An unbounded channel with many senders and one receiver.
//
// Threads: any thread may send through its own Sender (copies are cheap and
// share the channel); one thread owns the Receiver. Sending never blocks and
// never fails while the Receiver lives; once the Receiver is destroyed every
// send returns false and the value is dropped, so a job that outlives the
// window just goes on with its own work. Values from one sender arrive in
// the order sent; values of different senders interleave in the order their
// sends took the lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vorna {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<T> queue;
    bool receiver_alive = true;
    std::size_t senders = 0;
};

}  // namespace detail

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
public:
    // A sender of no channel: every send fails.
    Sender() = default;

    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            detach();
            state_ = other.state_;
            attach();
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            detach();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { detach(); }

    // Another sending end of the same channel.
    Sender clone() const { return Sender(*this); }

    // Queues the value; false (value dropped) when the receiver is gone or
    // this sender belongs to no channel. Never blocks beyond the short lock.
    bool send(T value) const {
        if (!state_) return false;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
        }
        state_->arrived.notify_one();
        return true;
    }

    // Whether a send could still arrive (the receiver lives).
    bool connected() const {
        if (!state_) return false;
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->receiver_alive;
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }

    void attach() {
        if (!state_) return;
        std::lock_guard<std::mutex> lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            --state_->senders;
        }
        state_->arrived.notify_all();  // a waiting receiver learns that senders are gone
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    // A receiver of no channel: nothing ever arrives.
    Receiver() = default;

    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // The oldest waiting value, or nothing when none waits. Never blocks
    // beyond the short lock.
    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->queue.empty()) return std::nullopt;
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    // Waits up to `timeout` for a value; nothing on time-out or when no
    // sender is left and nothing waits. For tests and helpers, never the
    // frame loop.
    template <class Rep, class Period>
    std::optional<T> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        if (!state_) return std::nullopt;
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->arrived.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (state_->queue.empty()) return std::nullopt;
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    // No sender is left and nothing waits: nothing can arrive any more.
    bool disconnected() const {
        if (!state_) return true;
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->senders == 0 && state_->queue.empty();
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    // Marks the receiver gone and drops what was waiting (outside the lock,
    // so a value's destructor cannot deadlock against a sender).
    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A new channel: its one receiver and a first sender (copy it for more).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    Sender<T> tx(state);
    Receiver<T> rx(std::move(state));
    return {std::move(tx), std::move(rx)};
}

}  // namespace vorna
