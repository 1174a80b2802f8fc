#include "atspiroles.h"

#include <atspi/atspi-constants.h>

#include <span>

namespace platform::x11 {

namespace {

enum class Lines { Any, Single, Multi };
enum class Edit { Any, Editable, ReadOnly };

struct Row {
    AtspiRole role;
    Edit edit;
    Lines lines;
    bool search;
    const char *axRole;
    const char *axSubrole;
};

// First matching row wins. Text objects that cannot be edited read as static text, so a
// read-only text view is a reading selection, never a field to paste into.
constexpr Row table[] = {
    {ATSPI_ROLE_PASSWORD_TEXT, Edit::Any, Lines::Any, false, "AXTextField", "AXSecureTextField"},
    {ATSPI_ROLE_ENTRY, Edit::Editable, Lines::Any, true, "AXTextField", "AXSearchField"},
    {ATSPI_ROLE_ENTRY, Edit::Editable, Lines::Multi, false, "AXTextArea", ""},
    {ATSPI_ROLE_ENTRY, Edit::Editable, Lines::Any, false, "AXTextField", ""},
    {ATSPI_ROLE_ENTRY, Edit::ReadOnly, Lines::Any, false, "AXStaticText", ""},
    {ATSPI_ROLE_TEXT, Edit::Editable, Lines::Single, false, "AXTextField", ""},
    {ATSPI_ROLE_TEXT, Edit::Editable, Lines::Any, false, "AXTextArea", ""},
    {ATSPI_ROLE_TEXT, Edit::ReadOnly, Lines::Any, false, "AXStaticText", ""},
    {ATSPI_ROLE_EDITBAR, Edit::Editable, Lines::Any, false, "AXTextField", ""},
    {ATSPI_ROLE_COMBO_BOX, Edit::Any, Lines::Any, false, "AXComboBox", ""},
    {ATSPI_ROLE_LABEL, Edit::Any, Lines::Any, false, "AXStaticText", ""},
    {ATSPI_ROLE_STATIC, Edit::Any, Lines::Any, false, "AXStaticText", ""},
    {ATSPI_ROLE_CAPTION, Edit::Any, Lines::Any, false, "AXStaticText", ""},
    {ATSPI_ROLE_PARAGRAPH, Edit::ReadOnly, Lines::Any, false, "AXStaticText", ""},
    {ATSPI_ROLE_HEADING, Edit::ReadOnly, Lines::Any, false, "AXStaticText", ""},
    {ATSPI_ROLE_DOCUMENT_WEB, Edit::ReadOnly, Lines::Any, false, "AXWebArea", ""},
};

bool matches(const Row &row, const AtspiFacts &f)
{
    if (row.role != f.role)
        return false;
    if ((row.edit == Edit::Editable && !f.editable) || (row.edit == Edit::ReadOnly && f.editable))
        return false;
    if ((row.lines == Lines::Single && f.multiLine) || (row.lines == Lines::Multi && !f.multiLine))
        return false;
    return !row.search || f.search;
}

// "push button" -> "AXPushButton": a readable role for the log of objects outside the table.
QString genericRole(int role)
{
    // atspi_role_get_name needs libatspi's type system; the short names suffice here.
    static const char *const names[] = {
#define R(n) #n
        R(Invalid), R(AcceleratorLabel), R(Alert), R(Animation), R(Arrow), R(Calendar), R(Canvas),
        R(CheckBox), R(CheckMenuItem), R(ColorChooser), R(ColumnHeader), R(ComboBox), R(DateEditor),
        R(DesktopIcon), R(DesktopFrame), R(Dial), R(Dialog), R(DirectoryPane), R(DrawingArea),
        R(FileChooser), R(Filler), R(FocusTraversable), R(FontChooser), R(Frame), R(GlassPane),
        R(HtmlContainer), R(Icon), R(Image), R(InternalFrame), R(Label), R(LayeredPane), R(List),
        R(ListItem), R(Menu), R(MenuBar), R(MenuItem), R(OptionPane), R(PageTab), R(PageTabList),
        R(Panel), R(PasswordText), R(PopupMenu), R(ProgressBar), R(PushButton), R(RadioButton),
        R(RadioMenuItem), R(RootPane), R(RowHeader), R(ScrollBar), R(ScrollPane), R(Separator),
        R(Slider), R(SpinButton), R(SplitPane), R(StatusBar), R(Table), R(TableCell),
        R(TableColumnHeader), R(TableRowHeader), R(TearoffMenuItem), R(Terminal), R(Text),
        R(ToggleButton), R(ToolBar), R(ToolTip), R(Tree), R(TreeTable), R(Unknown), R(Viewport),
        R(Window), R(Extended), R(Header), R(Footer), R(Paragraph), R(Ruler), R(Application),
        R(Autocomplete), R(Editbar), R(Embedded), R(Entry), R(Chart), R(Caption), R(DocumentFrame),
        R(Heading), R(Page), R(Section), R(RedundantObject), R(Form), R(Link), R(InputMethodWindow),
        R(TableRow), R(TreeItem), R(DocumentSpreadsheet), R(DocumentPresentation), R(DocumentText),
        R(DocumentWeb), R(DocumentEmail), R(Comment), R(ListBox), R(Grouping), R(ImageMap),
        R(Notification), R(InfoBar), R(LevelBar), R(TitleBar), R(BlockQuote), R(Audio), R(Video),
        R(Definition), R(Article), R(Landmark), R(Log), R(Marquee), R(Math), R(Rating), R(Timer),
        R(Static), R(MathFraction), R(MathRoot), R(Subscript), R(Superscript), R(DescriptionList),
        R(DescriptionTerm), R(DescriptionValue), R(Footnote), R(ContentDeletion),
        R(ContentInsertion), R(Mark), R(Suggestion), R(PushButtonMenu),
#undef R
    };
    if (role >= 0 && role < int(std::size(names)))
        return QStringLiteral("AX") + QLatin1String(names[role]);
    return QStringLiteral("AXUnknown");
}

} // namespace

static_assert(ATSPI_ROLE_STATIC == 116 && ATSPI_ROLE_ENTRY == 79, "role numbering the name list follows");

AXRoles axRoles(const AtspiFacts &facts)
{
    for (const Row &row : table) {
        if (matches(row, facts))
            return {QLatin1String(row.axRole), QLatin1String(row.axSubrole)};
    }
    return {genericRole(facts.role), QString()};
}

bool isSecure(const AtspiFacts &facts)
{
    return axRoles(facts).subrole == QLatin1String("AXSecureTextField");
}

bool editsInPlace(const AtspiFacts &facts)
{
    return facts.editable && facts.role != ATSPI_ROLE_TERMINAL;
}

qsizetype utf16Offset(const QString &text, qsizetype codePoints)
{
    qsizetype i = 0;
    for (qsizetype n = 0; n < codePoints && i < text.size(); ++n)
        i += (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
    return i;
}

qsizetype codePointOffset(const QString &text, qsizetype utf16Units)
{
    qsizetype n = 0;
    const qsizetype end = std::min(utf16Units, text.size());
    for (qsizetype i = 0; i < end; ++n)
        i += (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
    return n;
}

qsizetype codePointCount(const QString &text)
{
    return codePointOffset(text, text.size());
}

} // namespace platform::x11
