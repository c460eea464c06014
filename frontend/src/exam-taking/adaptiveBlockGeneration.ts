// The next block of an adaptive attempt, written, merged into its exam and stored. This build cannot write
// blocks yet: the taking screen then offers a retry, save and exit, or an early submission.
import type { ExamDraft } from "../foundation/exam/examDocument";

export async function generateNextAdaptiveBlock(attemptId: string, onProgress: (message: string) => void): Promise<ExamDraft> {
  void attemptId;
  void onProgress;
  throw new Error("adaptive_block_generation_unavailable");
}
