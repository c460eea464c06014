import { useNavigate } from "react-router";
import { useDictionary } from "../foundation/dictionary";
import { builderPath } from "../foundation/routes";
import { useAccountId } from "../foundation/sign-in/signInAuth";
import { useGenerationStore } from "./generationStore";

/** The header's way back to the account's generation while it runs or waits for review. */
export function GenerationPill() {
  const t = useDictionary();
  const navigate = useNavigate();
  const signedIn = useAccountId();
  const accountId = useGenerationStore((state) => state.accountId);
  const status = useGenerationStore((state) => state.status);
  const templateId = useGenerationStore((state) => state.templateId);
  const topic = useGenerationStore((state) => state.topic);
  const lengthMode = useGenerationStore((state) => state.lengthMode);

  if (!signedIn || accountId !== signedIn || (status !== "running" && status !== "ready")) return null;
  const label = status === "running" ? t.generatingExamPill : t.generationReadyPill;
  return (
    <button
      type="button"
      className="generation-pill"
      title={label}
      onClick={() => navigate(builderPath(), { state: { accountId, templateId, topic, lengthMode } })}
    >
      {label}
    </button>
  );
}
