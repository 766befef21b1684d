#include "composition/edf/edf_work.h"
namespace kedf {
bool EdfWork::PlanRealFft() { return true; }
bool EdfWork::FinishDepthMap(int, int, int, int, int) { return FinishMaxAbs(100,100,100); }
}
