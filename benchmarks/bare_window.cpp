// The reference for the start-up benchmark: a bare main window of the dashboard's size.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.resize(1120, 730);
    window.show();
    return QApplication::exec();
}
