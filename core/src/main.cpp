#include "app/run.hpp"

int main() { nolvex::app::run(); }
