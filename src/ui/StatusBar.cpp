#include "ui/StatusBar.h"

#include "ui/Announcer.h"

#include <QHBoxLayout>
#include <QLabel>

namespace dovarin {

StatusBar::StatusBar(const QList<int>& widths, QWidget* parent) : QFrame(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (int i = 0; i <= widths.size(); ++i) {
        auto* panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("section%1").arg(i));
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setTextFormat(Qt::PlainText);
        panel->setIndent(2);
        if (i < widths.size()) panel->setFixedWidth(widths[i]);
        // A panel's text belongs to its bar: a screen reader reads it with the bar, never as a
        // stray label of the half around it.
        panel->setBuddy(this);
        layout->addWidget(panel, i < widths.size() ? 0 : 1);
        panels_.push_back(panel);
    }
}

// value(i) yields null for an index out of range, so the answer is then an empty string.
QString StatusBar::panelText(int i) const {
    return panels_.value(i) ? panels_[i]->text() : QString();
}

void StatusBar::setPanelText(int i, const QString& text) {
    if (!panels_.value(i) || panels_[i]->text() == text) return;
    panels_[i]->setText(text);
    // A screen reader reads the bar by its panels, and hears each change as it comes.
    Announcer::of(this)->statusChanged(panels_[i], text);
}

} // namespace dovarin
