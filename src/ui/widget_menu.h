#pragma once
// The floating widget's right-click menu: a small frameless window of flat items. Like the
// widget it never takes the keyboard focus (a toolkit popup menu would grab the keyboard away
// from the application being dictated into), so it closes itself on the next pointer press in
// any other window of the program, and that press still goes where it was aimed.

#include <functional>
#include <vector>

#include <QString>
#include <QWidget>

class QPushButton;

namespace talvix::ui {

class WidgetMenu : public QWidget {
  Q_OBJECT

 public:
  struct Item {
    QString text;
    std::function<void()> action;
  };

  // A separator goes between neighbouring items. Deletes itself when closed.
  WidgetMenu(QWidget* owner, std::vector<Item> items, bool topmost);
  ~WidgetMenu() override;

  // Shows the menu with its top-left corner at `global_pos`, moved in where it would leave the
  // screen.
  void popup(QPoint global_pos);

  QStringList item_texts() const;
  // The item with this text, or nullptr.
  QPushButton* item(const QString& text) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<QPushButton*> buttons_;
};

}  // namespace talvix::ui
