#include "keycodes.h"

#include "shortcut.h"

#include <QHash>

#include <array>
#include <utility>

namespace {

// macOS virtual key code (kVK_ANSI_*, kVK_*) and the X keysym of the same key.
constexpr std::pair<qint64, quint32> table[] = {
    // letters
    {0x00, 'a'}, {0x0B, 'b'}, {0x08, 'c'}, {0x02, 'd'}, {0x0E, 'e'}, {0x03, 'f'}, {0x05, 'g'},
    {0x04, 'h'}, {0x22, 'i'}, {0x26, 'j'}, {0x28, 'k'}, {0x25, 'l'}, {0x2E, 'm'}, {0x2D, 'n'},
    {0x1F, 'o'}, {0x23, 'p'}, {0x0C, 'q'}, {0x0F, 'r'}, {0x01, 's'}, {0x11, 't'}, {0x20, 'u'},
    {0x09, 'v'}, {0x0D, 'w'}, {0x07, 'x'}, {0x10, 'y'}, {0x06, 'z'},
    // digits of the main block
    {0x1D, '0'}, {0x12, '1'}, {0x13, '2'}, {0x14, '3'}, {0x15, '4'}, {0x17, '5'}, {0x16, '6'},
    {0x1A, '7'}, {0x1C, '8'}, {0x19, '9'},
    // punctuation
    {0x18, '='}, {0x1B, '-'}, {0x1E, ']'}, {0x21, '['}, {0x27, '\''}, {0x29, ';'}, {0x2A, '\\'},
    {0x2B, ','}, {0x2C, '/'}, {0x2F, '.'}, {0x32, '`'}, {0x31, ' '},
    // editing and navigation
    {0x24, 0xff0d}, // Return
    {0x30, 0xff09}, // Tab
    {0x33, 0xff08}, // BackSpace (the Mac "delete" key)
    {0x35, 0xff1b}, // Escape
    {0x75, 0xffff}, // Delete (forward delete)
    {0x72, 0xff6a}, // Help
    {0x73, 0xff50}, // Home
    {0x77, 0xff57}, // End
    {0x74, 0xff55}, // Prior (Page Up)
    {0x79, 0xff56}, // Next (Page Down)
    {0x7B, 0xff51}, // Left
    {0x7E, 0xff52}, // Up
    {0x7C, 0xff53}, // Right
    {0x7D, 0xff54}, // Down
    // function keys F1..F20 (XK_F1 = 0xffbe)
    {0x7A, 0xffbe}, {0x78, 0xffbf}, {0x63, 0xffc0}, {0x76, 0xffc1}, {0x60, 0xffc2}, {0x61, 0xffc3},
    {0x62, 0xffc4}, {0x64, 0xffc5}, {0x65, 0xffc6}, {0x6D, 0xffc7}, {0x67, 0xffc8}, {0x6F, 0xffc9},
    {0x69, 0xffca}, {0x6B, 0xffcb}, {0x71, 0xffcc}, {0x6A, 0xffcd}, {0x40, 0xffce}, {0x4F, 0xffcf},
    {0x50, 0xffd0}, {0x5A, 0xffd1},
    // keypad
    {0x52, 0xffb0}, {0x53, 0xffb1}, {0x54, 0xffb2}, {0x55, 0xffb3}, {0x56, 0xffb4}, {0x57, 0xffb5},
    {0x58, 0xffb6}, {0x59, 0xffb7}, {0x5B, 0xffb8}, {0x5C, 0xffb9},
    {0x41, 0xffae}, // KP_Decimal
    {0x43, 0xffaa}, // KP_Multiply
    {0x45, 0xffab}, // KP_Add
    {0x4B, 0xffaf}, // KP_Divide
    {0x4C, 0xff8d}, // KP_Enter
    {0x4E, 0xffad}, // KP_Subtract
    {0x51, 0xffbd}, // KP_Equal
    {0x47, 0xff7f}, // Num_Lock: the PC key where the Mac keypad has Clear
};

const QHash<quint32, qint64> &byKeysym()
{
    static const QHash<quint32, qint64> map = [] {
        QHash<quint32, qint64> m;
        for (const auto &[code, sym] : table)
            m.insert(sym, code);
        return m;
    }();
    return map;
}

} // namespace

namespace KeyCodes {

std::optional<quint32> keysym(qint64 keyCode)
{
    for (const auto &[code, sym] : table) {
        if (code == keyCode)
            return sym;
    }
    return std::nullopt;
}

std::optional<qint64> keyCode(quint32 sym)
{
    if (sym >= 'A' && sym <= 'Z')
        sym += 'a' - 'A';
    else if (sym == 0xfe20) // ISO_Left_Tab: Shift+Tab
        sym = 0xff09;
    else if (sym >= 0xff95 && sym <= 0xff9f) {
        // Keypad keys with Num Lock off: KP_Home … KP_Delete back to their digits.
        static const QHash<quint32, quint32> keypad = {
            {0xff95, 0xffb7}, {0xff96, 0xffb4}, {0xff97, 0xffb8}, {0xff98, 0xffb6}, {0xff99, 0xffb2}, {0xff9a, 0xffb9},
            {0xff9b, 0xffb3}, {0xff9c, 0xffb1}, {0xff9d, 0xffb5}, {0xff9e, 0xffb0}, {0xff9f, 0xffae},
        };
        sym = keypad.value(sym, sym);
    }
    const auto it = byKeysym().constFind(sym);
    if (it == byKeysym().constEnd())
        return std::nullopt;
    return *it;
}

quint32 xModifiers(qint64 carbon)
{
    quint32 mask = 0;
    if (carbon & Shortcut::command)
        mask |= xControl;
    if (carbon & Shortcut::control)
        mask |= xSuper;
    if (carbon & Shortcut::option)
        mask |= xAlt;
    if (carbon & Shortcut::shift)
        mask |= xShift;
    return mask;
}

qint64 carbonModifiers(quint32 x)
{
    qint64 carbon = 0;
    if (x & xControl)
        carbon |= Shortcut::command;
    if (x & xSuper)
        carbon |= Shortcut::control;
    if (x & xAlt)
        carbon |= Shortcut::option;
    if (x & xShift)
        carbon |= Shortcut::shift;
    return carbon;
}

} // namespace KeyCodes
