// The reference for the start-up benchmark: a bare main window of the dashboard's size; with
// --text it shows one line of text, which brings up the font system as any real window does.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    if (QApplication::arguments().contains(QStringLiteral("--text")))
        window.setCentralWidget(new QLabel(QStringLiteral("Orvane Suite")));
    window.resize(1120, 730);
    window.show();
    return QApplication::exec();
}
