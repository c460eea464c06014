import type { LearningChart as Chart } from "../foundation/learning-service/learningOutputs";
import { chartScale } from "./learningExport";

interface BarValue {
  key: string;
  value: number;
}

interface BarPoint {
  label: string;
  values: BarValue[];
}

const numberOf = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

// The chart's type comes from the model: only letters, digits and dashes reach a class name.
const classPart = (type: string) => type.toLowerCase().replace(/[^a-z0-9-]+/g, "-");

function LearningChartBars({ points, scale }: { points: BarPoint[]; scale: number }) {
  return (
    <ul className="learning-chart-bars">
      {points.map((point, index) => (
        <li key={index}>
          <span className="learning-chart-label" title={point.label}>
            {point.label}
          </span>
          <span className="learning-chart-tracks">
            {point.values.map(({ key, value }) => (
              <span key={key} className={`learning-chart-track learning-chart-track-${key}`}>
                <span className="learning-chart-fill" style={{ width: `${(Math.abs(value) / scale) * 100}%` }} />
              </span>
            ))}
          </span>
          <span className="learning-chart-values">{point.values.map(({ value }) => value).join(" / ")}</span>
        </li>
      ))}
    </ul>
  );
}

/** A slide's chart: a flow of steps, a two-sided comparison, or bars. */
export function LearningChart({ chart }: { chart: Chart }) {
  const scale = chartScale(chart);
  const points = (chart as { points?: Array<Record<string, unknown>> }).points ?? [];
  let body;
  if (chart.type === "flow") {
    body = (
      <ol className="learning-chart-flow">
        {((chart as { steps?: string[] }).steps ?? []).map((step, index) => (
          <li key={index}>{step}</li>
        ))}
      </ol>
    );
  } else if (chart.type === "compare") {
    const { leftLabel, rightLabel } = chart as { leftLabel?: string; rightLabel?: string };
    body = (
      <>
        <div className="learning-chart-legend">
          <span>
            <span className="learning-chart-swatch learning-chart-swatch-left" aria-hidden="true" />
            {leftLabel}
          </span>
          <span>
            <span className="learning-chart-swatch learning-chart-swatch-right" aria-hidden="true" />
            {rightLabel}
          </span>
        </div>
        <LearningChartBars
          scale={scale}
          points={points.map((p) => ({
            label: String(p.label ?? ""),
            values: [
              { key: "left", value: numberOf(p.left) },
              { key: "right", value: numberOf(p.right) },
            ],
          }))}
        />
      </>
    );
  } else {
    body = (
      <LearningChartBars
        scale={scale}
        points={points.map((p) => ({ label: String(p.label ?? ""), values: [{ key: "bar", value: numberOf(p.value) }] }))}
      />
    );
  }
  return (
    <figure className={`learning-chart learning-chart-${classPart(chart.type)}`}>
      <figcaption>{chart.title}</figcaption>
      {body}
    </figure>
  );
}
