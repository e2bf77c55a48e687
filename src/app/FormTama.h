#pragma once
// TFormTam: the hole's width and height typed in pixels. Created once, so the
// values typed stay for the next opening.

#include <QDialog>
#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QSpinBox;

namespace velamira {

class TFormTam : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 170;
  static constexpr int kClientHeight = 137;

  // `applySize` gets the hole size typed, in the pixels of the capture.
  TFormTam(QWidget* parent, std::function<void(int width, int height)> applySize);

  void BitBtn1Click();

  QSpinBox* SpinAncho = nullptr;
  QSpinBox* SpinAlto = nullptr;
  QPushButton* BitBtn1 = nullptr;

 private:
  std::function<void(int, int)> applySize_;
  QFrame* Panel1 = nullptr;
};

}  // namespace velamira
