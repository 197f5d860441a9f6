// The hooks of the application's layers: what a lower folder of src/app
// (image, hxc, storage, screens) asks of a higher one, handed to each at
// the program's load by the start-up above them all.
#pragma once

// Hands every lower layer of the application its hook record (the records
// live as long as the program).
void app_hooks_install(void);
