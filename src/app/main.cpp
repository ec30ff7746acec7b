#include "app/Application.h"

int main(int argc, char* argv[]) {
    return dovarin::runApplication(argc, argv);
}
