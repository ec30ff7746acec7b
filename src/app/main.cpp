#include "app/Application.h"

int main(int argc, char* argv[]) {
    return dovarin::RunApplication(argc, argv);
}
