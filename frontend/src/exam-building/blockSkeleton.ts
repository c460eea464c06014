// The request for one block of an adaptive exam: the exam's skeleton cut down to the block's section, at
// the learner's level, with the block's share of the words.

import { blockVocabulary, isFirstBlockOfSection } from "../foundation/exam/adaptivePlanning";
import type { AdaptivePlan, DraftSection, ExamSkeleton } from "../foundation/exam/examDocument";
import { difficultyLabel } from "../foundation/exam/examModel";
import { distributeVocabulary } from "./vocabulary";

/**
 * The skeleton of block `index`. The passage of a reading section is left out on the section's first block,
 * whose generation writes it, and kept from the exam on later ones so their questions refer to it.
 */
export function buildBlockSkeleton(exam: ExamSkeleton, plan: AdaptivePlan, index: number, target: number): ExamSkeleton {
  const block = plan.blocks[index];
  if (!block) throw new RangeError(`no block ${index} in the plan`);
  const section = exam.sections[block.sectionIndex];
  if (!section) throw new RangeError(`block ${index} names no section of the exam`);

  const rest = structuredClone(exam);
  const { vocabularyAssignment, vocabularyWords } = rest;
  delete rest.adaptivePlan;
  delete rest.vocabularyAssignment;
  delete rest.vocabularyWords;
  const lists =
    vocabularyAssignment && vocabularyAssignment.length > 0
      ? vocabularyAssignment
      : distributeVocabulary(exam.sections, vocabularyWords ?? []);
  const words = blockVocabulary(lists, plan, index, section.type);

  const blockSection: DraftSection = { ...structuredClone(section), itemCount: block.questionCount };
  if (isFirstBlockOfSection(plan, index)) delete blockSection.passage;

  const skeleton: ExamSkeleton = {
    ...rest,
    id: `${exam.id}:block${index}`,
    difficultyLabel: difficultyLabel(target),
    difficultyTarget: target,
    fixedDifficultyBatch: true,
    questionCount: block.questionCount,
    totalPoints: block.questionCount * section.pointsPerQuestion,
    sections: [blockSection],
  };
  if (words.length > 0) skeleton.vocabularyWords = words;
  return skeleton;
}
