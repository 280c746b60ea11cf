#include <QApplication>

#include "app/tavrin_app.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    CTavrinApp app;
    if (app.InitInstance() != 0)
        return 1;
    const int status = application.exec();
    app.ExitInstance();
    return status;
}
