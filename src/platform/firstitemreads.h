#pragma once

#include "pasteboard.h"

#include <QStringList>

#include <optional>

namespace platform::FirstItemReads {

// The pasteboard's single-item reads, answered from `itemTypes` and `itemData` of the first
// item in the same way on every backend that serves another client's data on request.
// `capMs` bounds each request.

QStringList types(const Pasteboard &pasteboard, int capMs);
/// A password manager marked the entry as one not to be read.
bool isSecret(const Pasteboard &pasteboard, int capMs);
/// Nothing for a secret entry.
std::optional<QByteArray> data(const Pasteboard &pasteboard, const QString &type, int capMs);
/// The text under `type`, UTF-8; for plain text the first of `utf8Types` offered, else
/// STRING as Latin-1 (the X conventions). Nothing for a secret entry.
std::optional<QString> string(const Pasteboard &pasteboard, const QString &type, const QStringList &utf8Types, int capMs);

} // namespace platform::FirstItemReads
