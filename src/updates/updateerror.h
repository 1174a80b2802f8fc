#pragma once

#include <QString>

#include <utility>
#include <variant>

namespace Updates {

/// The error of the update flow. `message` is a finished sentence in the interface
/// language for `update` and `local` errors, the system's own text for `system` ones.
/// A `local` error is of this machine (no space, no permission): another download
/// address would not help.
struct UpdateError {
    enum class Kind { Update, Cancelled, System, Local };

    Kind kind = Kind::Update;
    QString message;

    static UpdateError update(QString message) { return {Kind::Update, std::move(message)}; }
    static UpdateError cancelled() { return {Kind::Cancelled, {}}; }
    static UpdateError system(QString message) { return {Kind::System, std::move(message)}; }
    static UpdateError local(QString message) { return {Kind::Local, std::move(message)}; }
    bool isCancelled() const { return kind == Kind::Cancelled; }
    friend bool operator==(const UpdateError &, const UpdateError &) = default;
};

/// A value or the error of one step of the update flow.
template<typename T>
class UpdateResult
{
public:
    UpdateResult(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    UpdateResult(UpdateError error) : m_v(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T &value() const { return std::get<0>(m_v); }
    const UpdateError &error() const { return std::get<1>(m_v); }

private:
    std::variant<T, UpdateError> m_v;
};

} // namespace Updates
