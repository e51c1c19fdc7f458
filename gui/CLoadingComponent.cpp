#include "gui/CLoadingComponent.h"

namespace
{
const juce::Colour restingPetalColour { 0x4c555555 };
const juce::Colour litPetalColour { 0xcc555555 };
}   // namespace

CSpinner::CSpinner() : angles(makeAngles())
{
    // The resting petals are drawn once into the cache, not under every fading one.
    setBufferedToImage(true);
}

CSpinner::~CSpinner()
{
    stopTimer();
}

std::array<float, 13> CSpinner::makeAngles() noexcept
{
    std::array<float, 13> result {};
    float sum = 0.0f;
    for (size_t i = 0; i < result.size() && sum <= 1.0f; ++i)
    {
        result[i] = sum;
        sum += 0.0833f;
    }
    return result;
}

void CSpinner::rebuildPetal()
{
    const auto w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    petalWidth = w / 11.0f;
    petalLength = h / 3.8f;
    const float x = w * 0.5f - petalWidth * 0.5f;
    const float y = h - petalLength;
    petalPath.clear();
    petalPath.addRoundedRectangle(x, y, petalWidth, petalLength, h / 40.0f);
    pivot = { x + petalWidth * 0.5f, (h - petalLength) - petalLength / 1.1f };
}

juce::AffineTransform CSpinner::rotationFor(float fractionOfTurn) const noexcept
{
    return juce::AffineTransform::rotation(fractionOfTurn * juce::MathConstants<float>::twoPi, pivot.x, pivot.y);
}

void CSpinner::paint(juce::Graphics& g)
{
    rebuildPetal();
    g.setColour(restingPetalColour);
    for (int i = 0; i < petalCount; ++i)
        g.fillPath(petalPath, rotationFor(angles[static_cast<size_t>(i)]));
}

void CSpinner::visibilityChanged()
{
    if (isVisible())
        startTimer(stepMs);
    else
        stopTimer();
}

void CSpinner::step()
{
    litPetal = litPetal < petalCount ? litPetal + 1 : 1;
    rebuildPetal();
    auto petal = std::make_unique<ProgressPetal>(petalPath, rotationFor(angles[static_cast<size_t>(litPetal)]));
    petal->setVisible(true);
    addChildComponent(petal.get());
    petal->setBounds(getLocalBounds());
    // The animator keeps a snapshot of the petal and fades that out; the petal
    // itself goes at once.
    juce::Desktop::getInstance().getAnimator().fadeOut(petal.get(), fadeMs);
}

CSpinner::ProgressPetal::ProgressPetal(const juce::Path& petal, const juce::AffineTransform& rotation)
    : path(petal), transform(rotation)
{
    setInterceptsMouseClicks(false, false);
}

void CSpinner::ProgressPetal::paint(juce::Graphics& g)
{
    g.setColour(litPetalColour);
    g.fillPath(path, transform);
}

//==============================================================================
CLoadingComponent::CLoadingComponent()
{
    hintLabel.setJustificationType(juce::Justification(36));
    addAndMakeVisible(spinner);
    addAndMakeVisible(hintLabel);
    addAndMakeVisible(progressBar);
}

void CLoadingComponent::setBackgroundColour(juce::Colour colour)
{
    backgroundColour = colour;
    hintLabel.setColour(juce::Label::textColourId, colour.contrasting(0.7f));
    progressBar.setColour(juce::ProgressBar::foregroundColourId, colour.contrasting(0.5f));
    progressBar.setColour(juce::ProgressBar::backgroundColourId, colour);
    repaint();
}

void CLoadingComponent::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
}

void CLoadingComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    spinner.setBounds((w - 50) / 2, (h - 125) / 2, 50, 50);
    hintLabel.setBounds(0, spinner.getBottom() + 10, w, 50);
    progressBar.setBounds(50, hintLabel.getBottom() + 10, w - 100, 25);
}
