#pragma once

#include <QString>

#include <boost/core/demangle.hpp>

#include <exception>
#include <string>
#include <typeinfo>

namespace sheets {

/// Base of every failure of reading or writing a workbook. `reason()` is a
/// short Chinese text for the user ("文件已加密"); `path()` names the file.
class SheetError : public std::exception
{
public:
    SheetError(QString path, QString reason)
        : m_path(std::move(path)), m_reason(std::move(reason)),
          m_what((m_path + QStringLiteral("：") + m_reason).toStdString())
    {}
    const QString &path() const { return m_path; }
    const QString &reason() const { return m_reason; }
    /// "path：reason" in UTF-8.
    const char *what() const noexcept override { return m_what.c_str(); }
    QString message() const { return QString::fromStdString(m_what); }

private:
    QString m_path;
    QString m_reason;
    std::string m_what;
};

/// A workbook could not be read (missing, locked, encrypted, damaged, not a workbook).
class ReadError : public SheetError
{
public:
    using SheetError::SheetError;
};

/// A workbook could not be written (bad folder, no permission, too large a value).
class WriteError : public SheetError
{
public:
    using SheetError::SheetError;
};

/// "type: message" of an unexpected failure, with the type's readable name
/// ("std::bad_alloc: std::bad_alloc"), for the windows' error boxes.
inline QString describeFailure(const std::exception &e)
{
    return QString::fromStdString(boost::core::demangle(typeid(e).name())) + QStringLiteral(": ")
           + QString::fromUtf8(e.what());
}

} // namespace sheets
