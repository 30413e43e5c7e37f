#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

namespace core {

/// How a long run tells its caller how far it got and learns that the user
/// wants it stopped. A window drives its progress box with it; pelmix-cli
/// passes none, and then every report goes on.
class Progress
{
public:
    /// Told `done` of `total` units (and the item in hand, when there is
    /// one); returns false to stop the run there.
    using Report = std::function<bool(std::int64_t done, std::int64_t total, const QString &item)>;

    Progress() = default;
    /// From anything a Report can be made of (a lambda, a Report).
    template <typename F, typename = std::enable_if_t<std::is_constructible_v<Report, F>
                                                      && !std::is_same_v<std::decay_t<F>, Progress>>>
    Progress(F &&report) : m_report(std::forward<F>(report))
    {
    }

    /// Reports; false when the run is to stop.
    bool operator()(std::int64_t done, std::int64_t total, const QString &item = QString()) const
    {
        return !m_report || m_report(done, total, item);
    }
    /// Whether anyone listens (a run may skip building reports otherwise).
    explicit operator bool() const { return static_cast<bool>(m_report); }

private:
    Report m_report;
};

} // namespace core
