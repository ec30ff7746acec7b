#pragma once

#include <QFrame>
#include <QList>
#include <QString>

class QLabel;

namespace dovarin {

// A status bar of fixed-width panels (the last one fills the rest), or one text across it. A screen
// reader finds it as the window's status bar, and hears each panel's new text (ui/Announcer).
class StatusBar : public QFrame {
    Q_OBJECT
public:
    // widths: widths of every panel but the last; empty for a bar of one text.
    explicit StatusBar(const QList<int>& widths, QWidget* parent = nullptr);

    int panelCount() const { return int(panels_.size()); }
    QString panelText(int i) const;
    void setPanelText(int i, const QString& text);
    // A bar of one text: that text.
    QString text() const { return panelText(0); }
    void setText(const QString& text) { setPanelText(0, text); }

private:
    QList<QLabel*> panels_;
};

} // namespace dovarin
