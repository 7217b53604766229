// A Go host: the C API through cgo.  Converts a model, stopping it from
// another goroutine after a few layers and finishing it with a second run,
// then packs the layer images.
//
//	PKG_CONFIG_PATH=/prefix/lib/pkgconfig go run host.go MODEL ARCHIVE
package main

/*
#cgo pkg-config: plyframe
#include <stdlib.h>
#include <plyframe/plyframe_c.h>
*/
import "C"

import (
	"fmt"
	"log"
	"os"
	"time"
	"unsafe"
)

func check(s C.plyframe_status) C.plyframe_status {
	if s < 0 {
		log.Fatal(C.GoString(C.plyframe_strerror(s)))
	}
	return s
}

func main() {
	if len(os.Args) != 3 {
		log.Fatal("usage: host MODEL ARCHIVE")
	}
	model, archive := C.CString(os.Args[1]), C.CString(os.Args[2])
	dir := C.CString("go-layers")
	defer C.free(unsafe.Pointer(model))
	defer C.free(unsafe.Pointer(archive))
	defer C.free(unsafe.Pointer(dir))
	os.RemoveAll("go-layers") // a fresh, empty layer folder: existing images would be kept
	os.MkdirAll("go-layers", 0o755)
	defer os.RemoveAll("go-layers")

	check(C.plyframe_set_log_stderr(0))
	var conv *C.plyframe_converter
	check(C.plyframe_create(model, &conv))
	defer C.plyframe_destroy(conv)
	check(C.plyframe_set_output_dir(conv, dir))

	check(C.plyframe_pause(conv)) // held before its first layer
	done := make(chan C.plyframe_status)
	go func() { done <- C.plyframe_run(conv) }()
	for C.plyframe_kill(conv) == C.PLYFRAME_E_IDLE { // until the run has started
		time.Sleep(10 * time.Millisecond)
	}
	fmt.Println("run:", C.GoString(C.plyframe_strerror(<-done)))
	check(C.plyframe_resume(conv))
	check(C.plyframe_run(conv))

	var r C.plyframe_result
	check(C.plyframe_get_result(conv, &r))
	fmt.Printf("%d of %d layers written, %d missing, %d errors\n",
		r.layers_written, r.layer_count, r.layers_missing, r.errors)
	check(C.plyframe_pack(dir, archive, -1, nil, 0))
	fmt.Println("packed", os.Args[2])
}
