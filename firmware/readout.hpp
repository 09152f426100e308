// The value report sent after every capture and every voltmeter reading.
#pragma once

void TransmittPeriodicData();
