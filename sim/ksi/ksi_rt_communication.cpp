#include "ksi_instrument_impl.h"

namespace ksi {

void Instrument::Impl::AddCommunicationRoutines(Map&) {}

}  // namespace ksi
