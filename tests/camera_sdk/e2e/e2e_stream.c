/* A host of the SDK that knows only its public header: with ZORVIK_SIMCAM=1 it lists the simulated
 * camera, opens it, runs every delivery mode in turn, takes a still, stops and closes. Exit status 0
 * when every check holds; each failure is printed. */
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "camera_sdk/include/quilmar.h"

#define FRAMES 4
#define MESSAGE 0x8123u

static int failures = 0;
#define CHECK(cond, ...)                              \
  do {                                                \
    if (!(cond)) {                                    \
      ++failures;                                     \
      fprintf(stderr, "%s:%d: ", __FILE__, __LINE__); \
      fprintf(stderr, __VA_ARGS__);                   \
      fputc('\n', stderr);                            \
    }                                                 \
  } while (0)

/* What the callbacks saw; guarded by lock, signalled through cond. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
static int frames, images, stills, posts, bad_size;
static double start_ms, last_ms; /* the start call; the newest frame */
static uint8_t* row_a;           /* one green row of the first and the last frame kept */
static uint8_t* row_b;
static uint32_t width, height;
static int row_bytes;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static void reset_counts(void) {
  pthread_mutex_lock(&lock);
  frames = images = stills = posts = bad_size = 0;
  start_ms = now_ms();
  pthread_mutex_unlock(&lock);
}

/* Keeps the green samples of the middle row (rows are bottom-up, B, G, R). */
static void keep_frame(const uint8_t* image, uint32_t w, uint32_t h) {
  if (w != width || h != height) {
    ++bad_size;
    return;
  }
  const uint8_t* row = image + (size_t)(h / 2) * (size_t)row_bytes;
  uint8_t* dst = frames == 0 ? row_a : row_b;
  for (uint32_t x = 0; x < w; ++x) dst[x] = row[3 * x + 1];
  last_ms = now_ms();
  ++frames;
}

static void push_v1(const void* data, const QuilmarBitmapInfoHeader* header, int32_t snap, void* ctx) {
  (void)ctx;
  (void)snap;
  if (!data) return;
  pthread_mutex_lock(&lock);
  if (header->biBitCount != 24 || header->biSizeImage != (uint32_t)row_bytes * height) ++bad_size;
  keep_frame(data, (uint32_t)header->biWidth, (uint32_t)header->biHeight);
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&lock);
}

static void push_v2(const void* data, const QuilmarFrameInfoV2* info, int32_t snap, void* ctx) {
  (void)ctx;
  (void)snap;
  if (!data) return;
  pthread_mutex_lock(&lock);
  keep_frame(data, info->width, info->height);
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&lock);
}

static void on_event(uint32_t event, void* ctx) {
  (void)ctx;
  pthread_mutex_lock(&lock);
  if (event == QUILMAR_EVENT_IMAGE) ++images;
  if (event == QUILMAR_EVENT_STILLIMAGE) ++stills;
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&lock);
}

static int window_token;
static int32_t post(QUILMAR_HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (window == &window_token && message == MESSAGE && lparam == 0) {
    on_event((uint32_t)wparam, NULL);
    pthread_mutex_lock(&lock);
    ++posts;
    pthread_mutex_unlock(&lock);
  }
  return 1;
}

/* Waits until *counter reaches n or 20 s pass. */
static int wait_for(const int* counter, int n) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 20;
  pthread_mutex_lock(&lock);
  while (*counter < n)
    if (pthread_cond_timedwait(&cond, &lock, &until) != 0) break;
  const int ok = *counter >= n;
  pthread_mutex_unlock(&lock);
  return ok;
}

/* Mean and spread of n samples. */
static void stats(const uint8_t* v, int n, double* mean, double* spread) {
  double sum = 0, sq = 0;
  for (int i = 0; i < n; ++i) sum += v[i], sq += (double)v[i] * v[i];
  *mean = sum / n;
  *spread = sqrt(sq / n - *mean * *mean) + 1e-9;
}

/* The scene moves 8 pixels a frame: the newer row is the older one shifted left by a multiple of 8.
 * Rows are compared after taking out their brightness (auto exposure may change it between frames). */
static void check_motion(const char* mode) {
  const int span = (int)width - 600;
  double ma, sa, mb, sb;
  stats(row_a + 16, span + 512 - 16, &ma, &sa);
  stats(row_b + 16, span - 16, &mb, &sb);
  double best = -1, total = 0;
  int best_shift = -1;
  for (int s = 0; s < 512; ++s) {
    double sad = 0;
    for (int x = 16; x < span; ++x) sad += fabs((row_b[x] - mb) / sb - (row_a[x + s] - ma) / sa);
    total += sad;
    if (best < 0 || sad < best) best = sad, best_shift = s;
  }
  CHECK(best_shift % 8 == 0 && best_shift > 0, "%s: the scene moved by %d pixels", mode, best_shift);
  CHECK(best < 0.25 * total / 512, "%s: frames do not match the moving scene (%.0f of %.0f)", mode, best, total / 512);
}

/* The camera makes frame k one period after frame k - 1, the first one period after its stream gate
 * opens inside the start call: FRAMES frames cannot arrive sooner than FRAMES periods after the start.
 * In an optimised build they arrive near that rate too (a sanitized pipeline is slower), after the
 * camera's start-up. The upper bound only catches a stalled pipeline: the rate itself is measured in
 * bench/, since a loaded machine slows any pipeline several times over. */
static void check_rate(const char* mode, double period_ms) {
  const double got = last_ms - start_ms;
  CHECK(got > FRAMES * period_ms * 0.98, "%s: %d frames %.1f ms after the start, the camera needs %.1f ms", mode,
        FRAMES, got, FRAMES * period_ms);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  CHECK(got < FRAMES * period_ms * 4 + 5000, "%s: %d frames %.1f ms after the start (camera: %.1f ms)", mode, FRAMES,
        got, FRAMES * period_ms);
#endif
}

/* Frames of a started push mode, then the stop and the checks. */
static void end_push(HQuilmar h, const char* mode, double period_ms) {
  CHECK(wait_for(&frames, FRAMES), "%s: too few frames", mode);
  Quilmar_Stop(h);
  check_rate(mode, period_ms);
  check_motion(mode);
  CHECK(bad_size == 0, "%s: %d frames of a wrong size", mode, bad_size);
}

static void pull_frames(HQuilmar h, const char* mode) {
  uint8_t* image = malloc((size_t)row_bytes * height);
  for (int pulled = 0; pulled < FRAMES;) {
    if (!wait_for(&images, pulled + 1)) {
      CHECK(0, "%s: no frame event", mode);
      break;
    }
    QuilmarFrameInfoV2 info;
    const HRESULT hr = Quilmar_PullImageV2(h, image, 24, &info);
    if (hr < 0) continue; /* already taken by an earlier pull */
    pthread_mutex_lock(&lock);
    keep_frame(image, info.width, info.height);
    pthread_mutex_unlock(&lock);
    ++pulled;
  }
  free(image);
}

int main(void) {
  if (!getenv("ZORVIK_SIMCAM")) setenv("ZORVIK_SIMCAM", "1", 1);
  QuilmarDeviceV2 list[QUILMAR_MAX];
  const uint32_t n = Quilmar_EnumV2(list);
  CHECK(n == 1, "%u cameras listed", n);
  if (n < 1) return 1;
  HQuilmar h = Quilmar_Open(list[0].id);
  CHECK(h != NULL, "the camera does not open");
  if (!h) return 1;

  int32_t w = 0, hgt = 0;
  CHECK(Quilmar_get_Resolution(h, 0, &w, &hgt) == 0 && w == 2592 && hgt == 1944, "resolution %dx%d", w, hgt);
  width = (uint32_t)w;
  height = (uint32_t)hgt;
  row_bytes = (w * 3 + 3) / 4 * 4;
  row_a = malloc(width);
  row_b = malloc(width);
  /* Frame period of the simulated camera at its default speed: 4500 lines of 840 / 24 us. */
  const double period_ms = 4500.0 * 840.0 / 24.0 / 1000.0;

  /* Push, first and second form. */
  reset_counts();
  CHECK(Quilmar_StartPushMode(h, push_v1, NULL) == 0, "push V1 does not start");
  end_push(h, "push V1", period_ms);
  reset_counts();
  CHECK(Quilmar_StartPushModeV2(h, push_v2, NULL) == 0, "push V2 does not start");
  end_push(h, "push V2", period_ms);

  /* Push, second form with events. */
  reset_counts();
  CHECK(Quilmar_StartPushModeV3(h, push_v2, NULL, on_event, NULL) == 0, "push V3 does not start");
  CHECK(wait_for(&frames, FRAMES) && wait_for(&images, FRAMES), "push V3: too few frames or events");
  Quilmar_Stop(h);
  check_motion("push V3");

  /* Pull with an event callback, then a still of the other size. */
  reset_counts();
  CHECK(Quilmar_StartPullModeWithCallback(h, on_event, NULL) == 0, "pull does not start");
  pull_frames(h, "pull");
  check_rate("pull", period_ms);
  check_motion("pull");
  CHECK(bad_size == 0, "pull: %d frames of a wrong size", bad_size);
  int32_t sw = 0, sh = 0;
  CHECK(Quilmar_get_StillResolution(h, 1, &sw, &sh) == 0 && sw == 1296 && sh == 972, "still size %dx%d", sw, sh);
  CHECK(Quilmar_Snap(h, 1) == 0, "snap refused");
  CHECK(wait_for(&stills, 1), "no still event");
  uint8_t* still = malloc((size_t)sw * 3 * (size_t)sh);
  uint32_t got_w = 0, got_h = 0;
  CHECK(Quilmar_PullStillImage(h, still, 24, &got_w, &got_h) == 0 && got_w == 1296 && got_h == 972,
        "still pulled as %ux%u", got_w, got_h);
  uint8_t lo = 255, hi = 0;
  for (size_t i = 0; i < (size_t)sw * 3 * (size_t)sh; i += 7) {
    if (still[i] < lo) lo = still[i];
    if (still[i] > hi) hi = still[i];
  }
  CHECK(hi - lo > 60, "the still is flat (%u..%u)", lo, hi);
  free(still);
  Quilmar_Stop(h);

  /* Pull with window messages through the host's post function. */
  reset_counts();
  Quilmar_put_PostMessage(post);
  CHECK(Quilmar_StartPullModeWithWndMsg(h, &window_token, MESSAGE) == 0, "pull with messages does not start");
  pull_frames(h, "messages");
  Quilmar_Stop(h);
  CHECK(posts >= FRAMES, "%d messages posted", posts);
  check_motion("messages");
  Quilmar_put_PostMessage(NULL);

  Quilmar_Close(h);
  free(row_a);
  free(row_b);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
