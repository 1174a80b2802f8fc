#pragma once

#include "platform/panellook.h"

namespace platform::fake {

/// A panel whose tone a test sets; each change is announced as the desktop would.
class FakePanelLook final : public PanelLook
{
    Q_OBJECT
public:
    PanelTone tone() const override { return m_tone; }
    QString describe() const override { return QStringLiteral("as the test says"); }

    void setTone(PanelTone tone)
    {
        m_tone = tone;
        Q_EMIT changed();
    }

private:
    PanelTone m_tone = PanelTone::unknown;
};

} // namespace platform::fake
