#pragma once

#include <QFrame>
#include <QList>
#include <QString>

class QLabel;

namespace dovarin {

// A status bar of fixed-width panels (the last one fills the rest), or one simple text.
class StatusBar : public QFrame {
    Q_OBJECT
public:
    // widths: widths of every panel but the last; empty for a simple-text bar.
    explicit StatusBar(const QList<int>& widths, QWidget* parent = nullptr);

    int PanelCount() const { return int(panels_.size()); }
    QString PanelText(int i) const;
    void SetPanelText(int i, const QString& text);
    QString SimpleText() const { return PanelText(0); }
    void SetSimpleText(const QString& text) { SetPanelText(0, text); }

private:
    QList<QLabel*> panels_;
};

} // namespace dovarin
