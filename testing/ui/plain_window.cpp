// vardo-plain-window: a window made with Qt alone, nothing of the window layer, holding one push
// button "Play" where the gallery's nib puts its own (250, 10, 80 x 24 in the window), shown
// until the program is ended. What a screen reader is told of it is what Qt tells of any window;
// the tests hold the layer's windows to the same.
#include <QApplication>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vardo-plain-window"));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Plain"));
    window.resize(400, 300);
    auto* play = new QPushButton(QStringLiteral("Play"), &window);
    play->setGeometry(250, 10, 80, 24);
    window.move(100, 100);
    window.show();
    return QApplication::exec();
}
