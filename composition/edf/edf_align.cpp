#include "composition/edf/edf_work.h"
namespace kedf {
bool EdfWork::Align(unsigned, int) { return true; }
}
