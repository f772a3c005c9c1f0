#pragma once
// The small modal window that adds one word correction: the misheard word and how it should be
// spelt. Enter in the first field moves on, Enter in the second saves; empty fields are refused.

#include <functional>
#include <string>

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace talvix::ui {

class CorrectionDialog : public QDialog {
  Q_OBJECT

 public:
  using SaveFn = std::function<void(const std::string& wrong, const std::string& right)>;

  // Application-modal from the moment it is shown; deletes itself when closed.
  CorrectionDialog(QWidget* parent, SaveFn on_save, const QString& prefill_wrong = {});

  QLineEdit* wrong_field() const { return wrong_; }
  QLineEdit* right_field() const { return right_; }
  QPushButton* save_button() const { return save_; }
  QPushButton* cancel_button() const { return cancel_; }

  // Saves and closes when both fields hold more than whitespace; otherwise does nothing.
  void _save();

 private:
  SaveFn on_save_;
  QLineEdit* wrong_;
  QLineEdit* right_;
  QPushButton* save_;
  QPushButton* cancel_;
};

}  // namespace talvix::ui
