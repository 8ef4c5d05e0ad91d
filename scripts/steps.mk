# The test command's steps (scripts/test.sh runs this file with GNU make): each step one script of
# scripts/, which a maintainer can run alone; here only their order, and which of them run side by
# side. A step waits for the steps before it in its line, among those chosen:
#
#   suite, window, package, arm64, sanitizers, fuzzing, windows, windows-package
#                 \
#                  other-release, architectures   (beside arm64 and the sanitizers)
#
# Beside arm64: their roots, packages and compiler caches are their own, and much of both sides'
# time goes to work that keeps one processor busy (dpkg unpacking a root, lintian, a window waiting
# for input), so together they use a machine's two. Fuzzing waits for both sides.
#
# The warm-* targets fill the caches that later steps need (the package tools' roots, the Windows
# dependencies) from the start, at the lowest priority: they take the processor time that the steps
# before theirs leave idle and yield it at once. Each holds its cache's lock, so that its step
# waits for it and then finds the work done (or, had it failed, does it again and says why); their
# output goes to build-logs/.

SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
STEPS := suite window package other-release arm64 architectures sanitizers fuzzing windows windows-package
WARM := warm-debian warm-architectures warm-windows
.PHONY: $(STEPS) $(WARM)

# $(call chosen,STEP...): those of the steps named that were asked for.
chosen = $(filter $(1),$(MAKECMDGOALS))
# The builds inside the steps run their own make, with their own number of jobs: none of this
# make's flags (its unlimited jobs, its output held back) nor its level reach them.
unexport MAKEFLAGS MFLAGS
# $(call run,TITLE,COMMAND): COMMAND, timed (scripts/lib.sh).
run = @unset MAKELEVEL && source scripts/lib.sh && timed "$(1)" $(2)
# $(call warm,NAME,COMMAND): COMMAND at the lowest priority, its output in build-logs/NAME.log.
warm = @unset MAKELEVEL && mkdir -p build-logs && nice -n 19 ionice -c 2 -n 7 $(2) >build-logs/$(1).log 2>&1 || \
  echo "(the preparation $(1) failed, its log in build-logs/$(1).log: its step does it again)"

suite:
	$(call run,the suite (check-suite.sh),bash scripts/check-suite.sh)
window: | $(call chosen,suite)
	$(call run,the window (check-desktop.sh),bash scripts/check-desktop.sh)
# Its packages are left in build/packages for the other release's check, which otherwise builds
# them itself.
package: | $(call chosen,suite window)
	$(call run,the package (check-package.sh),bash scripts/check-package.sh build/packages)
arm64: | $(call chosen,suite window package)
	$(call run,arm64 (check-arm64.sh),bash scripts/check-arm64.sh)
sanitizers: | $(call chosen,suite window package arm64)
	$(call run,the sanitizers (sanitize.sh),bash scripts/sanitize.sh address thread)
other-release: | $(call chosen,suite window package)
	$(call run,the other release (check-other-release.sh),bash scripts/check-other-release.sh $(if $(call chosen,package),build/packages))
architectures: | $(call chosen,suite window package other-release)
	$(call run,the core on i386 and s390x (check-architecture.sh),bash scripts/check-architecture.sh --core i386 s390x)
# The harnesses side by side: a minute each on the two processors of a CI machine.
fuzzing: | $(call chosen,suite window package arm64 sanitizers other-release architectures)
	$(call run,fuzzing (fuzz.sh),env FUZZ_PARALLEL=1 bash scripts/fuzz.sh $${FUZZ_SECONDS:-60})
windows: | $(call chosen,suite window package arm64 sanitizers other-release architectures fuzzing)
	$(call run,the Windows program (check-windows.sh),bash scripts/check-windows.sh)
	$(call run,the Windows program under this machine's own Wine (check-host-wine.sh),bash scripts/check-host-wine.sh)
windows-package: | $(call chosen,suite window package arm64 sanitizers other-release architectures fuzzing windows)
	$(call run,the Windows packages (check-windows-package.sh),bash scripts/check-windows-package.sh)

warm-debian:
	$(call warm,$@,bash -c 'source scripts/debian-tools.sh && debian_tools && \
	  for release in bookworm trixie; do debian_tarball $$release sbuild && debian_tarball $$release minbase; done && \
	  debian_tarball "$$(other_release)" minbase arm64 && bash scripts/qemu-user.sh arm64')
warm-architectures:
	$(call warm,$@,bash -c 'source scripts/debian-tools.sh && debian_tools && debian_tarball bookworm sbuild s390x && \
	  bash scripts/qemu-user.sh i386 s390x')
warm-windows:
	$(call warm,$@,bash scripts/windows/deps.sh)
