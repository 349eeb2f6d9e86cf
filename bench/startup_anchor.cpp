// The start-up bench's anchor: the least a Qt 6 Widgets program does to show one window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Anchor");
    window.resize(640, 480);
    window.show();
    return app.exec();
}
